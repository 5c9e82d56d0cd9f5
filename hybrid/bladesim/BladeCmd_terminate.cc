// terminate: end a process launched here. NORVD_CMD_TERMINATE_TIMEOUT n > 0
// gives it n seconds between SIGTERM and SIGKILL, 0 kills it at once;
// without it the simulator's grace time applies. The answer only says the
// signal went out: the end itself is reported by the process's watcher.

#include <cerrno>

#include "bladesim/BladeCommandTable.h"
#include "bladesim/BladeRequest.h"
#include "bladesim/BladeSimulator.h"
#include "common/GDSIds.h"
#include "common/Log.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"

NORVCmdReplyPtr BladeCmd_terminate(BladeRequest& r) {
  const GDSDatastream& ds = r.datastream();
  const Ptr<GDSVariable> pidVar = ds.find(NORVD_AE_PID);
  const Ptr<GDSVariable> deidVar = ds.find(NORVD_AE_DEID);
  if (pidVar.isNull() || deidVar.isNull()) {
    Log::get() << LogLevel(LOG_ERR) << "terminate: missing "
               << (pidVar.isNull() ? "ae_pid" : "ae_deid") << endlog;
    return r.reply(NORVCmdReply::kFailure, NORVD_ERR_INVALID_ARG);
  }
  const pid_t pid = static_cast<pid_t>(readUnsigned32(pidVar->getString(), 0));
  const uint32_t deid = readUnsigned32(deidVar->getString(), 0);
  const std::string who = "terminate ae_deid=" + deidString(deid) + " pid=" + std::to_string(pid);

  int graceMs = r.sim.options().termGraceMs;
  const Ptr<GDSVariable> timeout = ds.find(NORVD_CMD_TERMINATE_TIMEOUT);
  if (!timeout.isNull()) {
    const int32_t seconds = readSigned32(timeout->getString(), 10);
    graceMs = seconds <= 0 ? 0 : (seconds > 86400 ? 86400 : seconds) * 1000;
  }

  const Ptr<BladeProcess> process = r.sim.processes().find(pid, deid);
  if (process.isNull() || !process->terminate(graceMs)) {
    Log::get() << LogLevel(LOG_NOTICE) << who << ": no such process running" << endlog;
    return r.reply(NORVCmdReply::kFailure, ESRCH);
  }
  Log::get() << LogLevel(LOG_NOTICE) << who << ": "
             << (graceMs == 0 ? std::string("SIGKILL sent")
                              : "SIGTERM sent, SIGKILL after " + std::to_string(graceMs) + " ms")
             << endlog;
  return r.reply(NORVCmdReply::kSuccess, 0);
}
