#include "hnorvd/FECmd_quit.h"

#include "common/NORVCmdReply.h"
#include "common/Thread.h"

NORVCmdReplyPtr FECmd_quit::execute() {
  // The reply still goes out; the serving loop then sees the stop request
  // at its next receive.
  if (Thread* self = Thread::current()) self->stop(0);
  return NORVCmdReplyPtr(new NORVCmdReply(*this, 0, 0));
}
