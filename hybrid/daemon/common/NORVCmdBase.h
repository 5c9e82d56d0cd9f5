#ifndef NORV_COMMON_NORVCMDBASE_H
#define NORV_COMMON_NORVCMDBASE_H

#include "common/GDSDatastream.h"
#include "common/GDSSocket.h"
#include "common/Ptr.h"

class NORVCmdReply;
// The reply a command's execute() returns; null when the command has already
// answered on its socket itself.
typedef Ptr<NORVCmdReply> NORVCmdReplyPtr;

// A request or reply datastream together with the socket it belongs to.
// Created per exchange and used by one thread (the one executing it);
// copies share the variables, which are immutable.
class NORVCmdBase : public Obj {
 public:
  NORVCmdBase() = default;
  NORVCmdBase(const GDSDatastream& ds, const Ptr<GDSSocket>& s)
      : datastream(ds), socket(s) {}
  ~NORVCmdBase() override = default;

  virtual NORVCmdReplyPtr execute() = 0;

  // A command's request variables, or a reply's variables.
  GDSDatastream datastream;
  // The connection a command arrived on or goes out on; for a reply, the
  // socket it is to be sent on. May be null.
  Ptr<GDSSocket> socket;
};

#endif
