// exit: a client of hnorvd is going away. Its processes still running here
// are ended, then its working directory is removed, or kept when the
// request carries NORVD_CMD_EXIT_KEEP_CWD.

#include "bladesim/BladeCommandTable.h"
#include "bladesim/BladeRequest.h"
#include "bladesim/BladeSimulator.h"
#include "common/GDSIds.h"
#include "common/Log.h"
#include "common/NORVErrors.h"

NORVCmdReplyPtr BladeCmd_exit(BladeRequest& r) {
  const GDSDatastream& ds = r.datastream();
  HeIdentity he;
  if (!heIdentityFromVariables(ds, &he)) {
    Log::get() << LogLevel(LOG_ERR) << "exit: missing he_deid or he_pid" << endlog;
    return r.reply(NORVCmdReply::kFailure, NORVD_ERR_INVALID_ARG);
  }
  const bool keep = !ds.find(NORVD_CMD_EXIT_KEEP_CWD).isNull();
  const size_t ended = BladeProcessTable::endProcesses(r.sim.processes().ofClient(he),
                                                       r.sim.options().termGraceMs);
  const std::string dir = r.sim.workDirs().release(he, keep);
  Log::get() << LogLevel(LOG_NOTICE) << "exit " << he.describe() << ": " << ended
             << " process(es) ended, "
             << (dir.empty() ? std::string("no working directory")
                             : (keep ? "kept " : "removed ") + dir)
             << endlog;
  return r.reply(NORVCmdReply::kSuccess, 0);
}
