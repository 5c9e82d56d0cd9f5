#ifndef NORV_COMMON_NORVCMD_H
#define NORV_COMMON_NORVCMD_H

#include "common/NORVCmdBase.h"

// A request. On the server side every command class derives from it and
// overrides execute(); on the client side a plain NORVCmd bound to a client
// socket sends its datastream and waits for the answer. Used by one thread.
class NORVCmd : public NORVCmdBase {
 public:
  // Copies the datastream (sharing its variables) and the socket pointer.
  NORVCmd(const GDSDatastream& request, const Ptr<GDSSocket>& socket);

  // Sends the request as a complete datastream and waits for the answer in
  // steps of "norvd_receive_timeout" seconds. Socket failures become failure
  // replies with the socket's errno; a stop request on the calling Thread
  // turns a wait step's time-out into a failure reply with ETIMEDOUT (110).
  // REQUIRES: socket not null.
  NORVCmdReplyPtr execute() override;
};

typedef Ptr<NORVCmd> NORVCmdPtr;

#endif
