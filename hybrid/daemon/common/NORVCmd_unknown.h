#ifndef NORV_COMMON_NORVCMD_UNKNOWN_H
#define NORV_COMMON_NORVCMD_UNKNOWN_H

#include "common/NORVCmd.h"

// The command for a request ID that has no command class: logs the request
// and answers with NORVD_ERR_INVALID_ARG. Used by one thread.
class NORVCmd_unknown : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
