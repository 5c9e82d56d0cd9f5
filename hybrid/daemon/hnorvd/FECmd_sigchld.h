#ifndef NORV_HNORVD_FECMD_SIGCHLD_H
#define NORV_HNORVD_FECMD_SIGCHLD_H

#include "common/NORVCmd.h"

// NORVD_CMD_SIGCHLD: a blade daemon reports that a process ended; answers
// the blade first, then tells the client and its listeners (event 4).
// Runs on the thread of the connection the request arrived on.
class FECmd_sigchld : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
