#ifndef NORV_HNORVD_FECMD_GET_FABRIC_H
#define NORV_HNORVD_FECMD_GET_FABRIC_H

#include "common/NORVCmd.h"

// NORVD_CMD_GET_FABRIC: the device and initialisation text of the fabric
// whose type is exactly the requested name ("DEFAULT" is a name like any
// other here). Reads only the fixed topology model and takes no lock. Owned
// by the connection server that built it; runs once on that connection's
// thread.
class FECmd_get_fabric : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
