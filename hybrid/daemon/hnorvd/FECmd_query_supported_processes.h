#ifndef NORV_HNORVD_FECMD_QUERY_SUPPORTED_PROCESSES_H
#define NORV_HNORVD_FECMD_QUERY_SUPPORTED_PROCESSES_H

#include "common/NORVCmd.h"

// NORVD_CMD_QUERY_SUPPORTED_PROCESSES: the process limit of any element of
// the topology (host, core, blade or processor), whoever holds it. Reads
// only the fixed topology model and takes no lock. Owned by the connection
// server that built it; runs once on that connection's thread.
class FECmd_query_supported_processes : public NORVCmd {
 public:
  using NORVCmd::NORVCmd;
  NORVCmdReplyPtr execute() override;
};

#endif
