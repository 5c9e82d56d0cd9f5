#ifndef NORV_HNORVD_FECMD_DML_READY_H
#define NORV_HNORVD_FECMD_DML_READY_H

#include "common/NORVCmd.h"

// NORVD_CMD_DML_STATUS: a blade daemon reports that a process it started
// came up (or failed to); wakes the launch that waits for it.
// Runs on the thread of the connection the request arrived on.
class FECmd_dml_ready : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
