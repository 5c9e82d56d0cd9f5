#ifndef NORV_HNORVD_FECMD_REGISTRY_GET_H
#define NORV_HNORVD_FECMD_REGISTRY_GET_H

#include "common/NORVCmd.h"

// NORVD_CMD_REGISTRY_GET: answers the value of one key in the registry of
// the process that the request names by its HE's and its own de_id and pid;
// a key never set reads as an empty value. Owned by the connection server
// that built it; runs once on that connection's thread.
class FECmd_registry_get : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
