#ifndef NORV_HNORVD_FECMD_SIGEVT_H
#define NORV_HNORVD_FECMD_SIGEVT_H

#include "common/NORVCmd.h"

// NORVD_CMD_SIGEVT: a process signals an event to the listeners of its
// client's live processes, or of the processes with the given DML ids.
// Runs on the thread of the connection the request arrived on.
class FECmd_sigevt : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
