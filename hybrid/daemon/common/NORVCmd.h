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

  // Sends the request as a complete datastream and waits for the whole
  // answer for at most "norvd_receive_timeout" seconds (0: no limit).
  // Socket failures become failure replies with the socket's errno. A send
  // or an answer that does not complete in time becomes a failure reply with
  // ETIMEDOUT (110) and shuts the socket down, so a late answer can never be
  // taken for the answer to a later request: a cached connection then fails
  // later requests with the socket error, as a broken one does.
  // REQUIRES: socket not null.
  NORVCmdReplyPtr execute() override;
};

typedef Ptr<NORVCmd> NORVCmdPtr;

#endif
