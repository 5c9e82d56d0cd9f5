#ifndef NORV_HNORVD_FECMD_EXIT_H
#define NORV_HNORVD_FECMD_EXIT_H

#include "common/NORVCmd.h"

// NORVD_CMD_EXIT: deregisters a client: ends the processes launched for it,
// tells every blade involved, gives back its reservations, removes its
// records and ends the connection. Runs on the client's
// connection thread.
class FECmd_exit : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
