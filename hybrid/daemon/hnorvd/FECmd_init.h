#ifndef NORV_HNORVD_FECMD_INIT_H
#define NORV_HNORVD_FECMD_INIT_H

#include "common/NORVCmd.h"

// NORVD_CMD_INIT: registers the calling client process (its core, process
// id and user) and answers with the elements its core can see. Runs on the client's
// connection thread.
class FECmd_init : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
