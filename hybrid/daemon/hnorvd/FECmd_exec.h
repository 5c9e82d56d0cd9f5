#ifndef NORV_HNORVD_FECMD_EXEC_H
#define NORV_HNORVD_FECMD_EXEC_H

#include "common/NORVCmd.h"

// NORVD_CMD_EXEC: launches a program on an element the calling client
// reserved, through the element's blade daemon, and answers once the
// process has reported its DML status, failed to start or exited.
// Runs on the thread of the connection the request arrived on.
class FECmd_exec : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
