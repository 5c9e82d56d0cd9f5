#ifndef NORV_HNORVD_FECMD_QUERY_RESERVE_H
#define NORV_HNORVD_FECMD_QUERY_RESERVE_H

#include "common/NORVCmd.h"

// NORVD_CMD_QUERY_RESERVE: which of the listed elements the named core could
// reserve now. Runs on the client's
// connection thread.
class FECmd_query_reserve : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
