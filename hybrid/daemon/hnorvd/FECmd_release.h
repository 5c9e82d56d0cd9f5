#ifndef NORV_HNORVD_FECMD_RELEASE_H
#define NORV_HNORVD_FECMD_RELEASE_H

#include "common/NORVCmd.h"

// NORVD_CMD_RELEASE: gives back the listed elements, or everything the
// calling client holds, unless processes still run on them. Runs on the client's
// connection thread.
class FECmd_release : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
