#include "common/NORVCmd.h"

#include <cerrno>

#include "common/NORVCmdReply.h"
#include "common/Norv_Properties.h"
#include "common/Thread.h"

NORVCmd::NORVCmd(const GDSDatastream& request, const Ptr<GDSSocket>& socket)
    : NORVCmdBase(request, socket) {}

NORVCmdReplyPtr NORVCmd::execute() {
  // A peer that accepts and never answers, or stops reading, must not hold
  // the caller (and the locks it may hold) for longer than one time-out.
  const int timeout = norvProperties().getInt("norvd_receive_timeout");
  socket->setSendTimeout(timeout);
  try {
    socket->sendDatastream(datastream, true);
  } catch (const GDSSocket::Error& e) {
    return new NORVCmdReply(*this, NORVCmdReply::kFailure, e.getErrno());
  }
  for (;;) {
    GDSDatastream answer;
    try {
      if (socket->recvDatastreamWithin(answer, timeout)) {
        return new NORVCmdReply(answer, socket);
      }
    } catch (const GDSSocket::Error& e) {
      if (e.getErrno() == ETIMEDOUT) {
        // An answer that comes later must never be read as the answer to a
        // later request on this connection.
        socket->shutdown();
        return new NORVCmdReply(*this, NORVCmdReply::kFailure, ETIMEDOUT);
      }
      if (e.getErrno() != EINTR) {
        return new NORVCmdReply(*this, NORVCmdReply::kFailure, e.getErrno());
      }
      Thread* self = Thread::current();
      if (self != nullptr && self->isStopRequested()) {
        return new NORVCmdReply(*this, NORVCmdReply::kFailure, ETIMEDOUT);
      }
    }
  }
}
