#ifndef NORV_HNORVD_FECMD_TERMINATE_H
#define NORV_HNORVD_FECMD_TERMINATE_H

#include "common/NORVCmd.h"

// NORVD_CMD_TERMINATE: asks the blade daemon to stop one of the calling
// client's processes; its end is reported later by sigchld.
// Runs on the thread of the connection the request arrived on.
class FECmd_terminate : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
