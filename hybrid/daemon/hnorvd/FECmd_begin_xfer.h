#ifndef NORV_HNORVD_FECMD_BEGIN_XFER_H
#define NORV_HNORVD_FECMD_BEGIN_XFER_H

#include "common/NORVCmd.h"

// NORVD_CMD_BEGIN_XFER: a blade's call-back for a transfer this daemon
// forwarded to it. Accepted only from that blade, once, for the same user;
// then answered at once, and the host-side archiver runs with this very
// connection as its standard output until it ends, when the connection is
// shut down. The connection carries no further request. Takes no
// process-table lock; blocks the connection's thread for the transfer.
class FECmd_begin_xfer : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
