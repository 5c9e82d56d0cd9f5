#include "common/NORVCmd.h"

#include <cerrno>

#include "common/NORVCmdReply.h"
#include "common/Norv_Properties.h"
#include "common/Thread.h"

NORVCmd::NORVCmd(const GDSDatastream& request, const Ptr<GDSSocket>& socket)
    : NORVCmdBase(request, socket) {}

NORVCmdReplyPtr NORVCmd::execute() {
  try {
    socket->sendDatastream(datastream, true);
  } catch (const GDSSocket::Error& e) {
    return new NORVCmdReply(*this, NORVCmdReply::kFailure, e.getErrno());
  }
  const int timeout = norvProperties().getInt("norvd_receive_timeout");
  for (;;) {
    GDSDatastream answer;
    try {
      if (socket->recvDatastream(answer, timeout)) {
        return new NORVCmdReply(answer, socket);
      }
    } catch (const GDSSocket::Error& e) {
      if (e.getErrno() != EINTR && e.getErrno() != ETIMEDOUT) {
        return new NORVCmdReply(*this, NORVCmdReply::kFailure, e.getErrno());
      }
      // A caller that is no Thread waits until an answer or another error.
      Thread* self = Thread::current();
      if (self != nullptr && self->getState() == Thread::kStopRequested) {
        return new NORVCmdReply(*this, NORVCmdReply::kFailure, ETIMEDOUT);
      }
    }
  }
}
