#ifndef NORV_HNORVD_FECMD_DMLID_TO_DEID_H
#define NORV_HNORVD_FECMD_DMLID_TO_DEID_H

#include "common/NORVCmd.h"

// NORVD_CMD_DMLID_TO_DEID: the de_id and pid of the process with a DML
// identifier, looked up among the processes of the HE the request names
// (records in any state; a launch that never started answers pid 0). Owned
// by the connection server that built it; runs once on that connection's
// thread.
class FECmd_dmlid_to_deid : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
