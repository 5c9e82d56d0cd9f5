#ifndef NORV_HNORVD_FECMD_RESERVE_H
#define NORV_HNORVD_FECMD_RESERVE_H

#include "common/NORVCmd.h"

// NORVD_CMD_RESERVE: reserves the listed elements for the calling client,
// all or nothing. Runs on the client's
// connection thread.
class FECmd_reserve : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
