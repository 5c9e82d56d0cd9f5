#ifndef NORV_HNORVD_FECMD_REGISTER_LISTENER_H
#define NORV_HNORVD_FECMD_REGISTER_LISTENER_H

#include "common/NORVCmd.h"

// NORVD_CMD_REGISTER_LISTENER: connects to a process's event socket and
// attaches it to that process's record, so the process hears the events it
// asked for.
// Runs on the thread of the connection the request arrived on.
class FECmd_register_listener : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
