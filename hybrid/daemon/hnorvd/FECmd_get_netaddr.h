#ifndef NORV_HNORVD_FECMD_GET_NETADDR_H
#define NORV_HNORVD_FECMD_GET_NETADDR_H

#include "common/NORVCmd.h"

// NORVD_CMD_GET_NETWORK_ADDR: the address on a fabric by which the asking
// element reaches the element that runs a DML identifier of the HE the
// request names. The process tables are consulted first and released before
// the topology is, so no process-table lock is held meanwhile. Owned by the
// connection server that built it; runs once on that connection's thread.
class FECmd_get_netaddr : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
