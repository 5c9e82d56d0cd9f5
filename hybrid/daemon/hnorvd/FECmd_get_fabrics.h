#ifndef NORV_HNORVD_FECMD_GET_FABRICS_H
#define NORV_HNORVD_FECMD_GET_FABRICS_H

#include "common/NORVCmd.h"

// NORVD_CMD_GET_FABRICS: the topology's fabric types in file order, then
// its default fabric. Reads only the fixed topology model and takes no
// lock. Owned by the connection server that built it; runs once on that
// connection's thread.
class FECmd_get_fabrics : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
