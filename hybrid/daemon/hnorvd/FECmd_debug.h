#ifndef NORV_HNORVD_FECMD_DEBUG_H
#define NORV_HNORVD_FECMD_DEBUG_H

#include "common/NORVCmd.h"

// NORVD_CMD_DEBUG: "1" switches debug logging on here and on every blade
// that can be reached, "0" switches it off again unless a registered client
// still wants tracing, "2" streams the diagnostic dump to the caller (see
// DiagnosticDump.h). Besides clients, init and exit build it on their
// client's connection, and the signal monitor builds it with a null socket
// (which can switch but not dump). Runs on the thread that built it; used
// by one thread.
class FECmd_debug : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
