#ifndef NORV_HNORVD_FECMD_DEID_TO_DMLID_H
#define NORV_HNORVD_FECMD_DEID_TO_DMLID_H

#include "common/NORVCmd.h"

// NORVD_CMD_DEID_TO_DMLID: the DML identifier of the process that the
// request names by de_id and pid, looked up among the processes of the HE
// the request names (records in any state). Owned by the connection server
// that built it; runs once on that connection's thread.
class FECmd_deid_to_dmlid : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
