#ifndef NORV_HNORVD_FECMD_XFER_H
#define NORV_HNORVD_FECMD_XFER_H

#include "common/NORVCmd.h"

// NORVD_CMD_XFER: asks the blade daemon serving an element to fetch files
// from this host. The request goes on with the address and port at which
// the blade calls back and the client's user name; the transfer is recorded
// as pending, so that the blade's call-back (begin_xfer) is accepted, and
// the blade's answer is the client's. No process-table lock is taken. Runs
// on the thread of the connection the request arrived on.
class FECmd_xfer : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
