#ifndef NORV_HNORVD_FECMD_AEVERIFY_H
#define NORV_HNORVD_FECMD_AEVERIFY_H

#include "common/NORVCmd.h"

// NORVD_CMD_AE_VERIFY: the blades the blade monitor last found unreachable,
// so that a client can keep away from them. Always succeeds. Runs on the
// client's connection thread; reads the blades' online flags without the
// topology manager's lock, so a blade being re-checked at that moment may be
// reported with its old state.
class FECmd_AeVerify : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
