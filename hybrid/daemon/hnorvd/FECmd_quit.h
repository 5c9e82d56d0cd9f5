#ifndef NORV_HNORVD_FECMD_QUIT_H
#define NORV_HNORVD_FECMD_QUIT_H

#include "common/NORVCmd.h"

// NORVD_CMD_QUIT: ends the client's connection once the reply is sent. Runs
// on the client's connection thread.
class FECmd_quit : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
