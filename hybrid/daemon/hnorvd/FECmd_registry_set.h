#ifndef NORV_HNORVD_FECMD_REGISTRY_SET_H
#define NORV_HNORVD_FECMD_REGISTRY_SET_H

#include "common/NORVCmd.h"

// NORVD_CMD_REGISTRY_SET: stores one "key=value" entry in the registry of
// the process that the request names by its HE's and its own de_id and pid
// (any process record of any client, in any state). Owned by the
// connection server that built it; runs once on that connection's thread.
class FECmd_registry_set : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
