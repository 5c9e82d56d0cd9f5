/*
 * Handles a blade daemon's report that a process ended. After checking the ids, handle and exit
 * status and that the sender is a blade, it finds the process by handle in the client's record and
 * stores the exit status; if the process was still active, it marks it exited and wakes a waiter
 * on its state condition. It then answers the blade itself and, unless the launch had failed,
 * sends event 4 to the record's listeners and to the client. Every path after the blade is
 * answered returns an empty reply pointer.
 */
#include "hnorvd/FECmd_sigchld.h"

#include <syslog.h>

#include <cstring>

#include "common/GDSIds.h"
#include "common/Log.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/HeProcessTable.h"

NORVCmdReplyPtr FECmd_sigchld::execute() {
  ReportIds ids;
  // readReportIds fills the he and ae pids and de_ids, or returns a failure reply when one is
  // missing.
  NORVCmdReplyPtr missing = readReportIds(*this, "sigchld", &ids);
  if (missing != nullptr) return missing;
  const Ptr<GDSVariable> handleVar = datastream.find(NORVD_AE_PROCESS_HANDLE);
  if (handleVar == nullptr)
    return failCommand(*this, LOG_ALERT, "exec: missing Ae Process handle", NORVD_ERR_INVALID_ARG);
  const int32_t handle = readDecimal(handleVar);
  if (handle == 0)
    return failCommand(*this, LOG_ALERT, "Invalid AE Process handle", NORVD_ERR_INVALID_ARG);
  const Ptr<GDSVariable> statusVar = datastream.find(NORVD_CMD_SIGCHLD_STATUS);
  if (statusVar == nullptr)
    return failCommand(*this, LOG_ALERT, "sigchld: missing sigchld_status", NORVD_ERR_INVALID_ARG);
  // Only a blade daemon may move a process record and make the daemon call
  // the client back.
  NORVCmdReplyPtr refused = refuseUnlessFromBlade(*this, "sigchld");
  if (refused != nullptr) return refused;
  const uint64_t hePid = ids.hePid;
  const uint32_t heDeid = ids.heDeid;
  const uint64_t aePid = ids.aePid;
  const uint32_t aeDeid = ids.aeDeid;
  const int32_t exitStatus = readDecimal(statusVar);

  Ptr<HeProcess> record = heProcessTable.lockHeProcess(heDeid, static_cast<int64_t>(hePid));
  if (record == nullptr)
    return failCommand(*this, LOG_ALERT,
                       "sigchld: missing HE Process Info for de_id=" + deidString(heDeid) +
                           ", pid=" + std::to_string(hePid),
                       NORVD_ERR_INVALID_ARG);
  int32_t oldStatus;
  int32_t dmlId;
  {
    MutexGuard recordGuard(&record->mutex, 0);  // adopts the lock lockHeProcess took
    const int slot = record->findDeProcessByHandle(handle);
    if (slot < 0)
      return failCommand(*this, LOG_ALERT,
                         "sigchld: missing AE Process Info for de_id=" + deidString(aeDeid) +
                             ", pid=" + std::to_string(aePid) + ", handle=" +
                             std::to_string(handle),
                         NORVD_ERR_INVALID_ARG);
    DeProcess& de = *record->deProcessTable[static_cast<size_t>(slot)];
    Log::get() << LogLevel(LOG_NOTICE) << "sigchld: he_deid=" << deidString(heDeid)
               << ", he_pid=" << hePid << ", ae_deid=" << deidString(aeDeid)
               << ", ae_pid=" << aePid << ", ae_state=" << de.status
               << ", dml_status=" << de.dmlStatusCode << ", exit status=" << exitStatus
               << endlog;
    // The exit status is stored in every state, but only the four active states move to exited. A
    // process already exited keeps its status yet still produces event 4.
    de.exitCode = exitStatus;
    oldStatus = de.status;
    dmlId = de.dmlId;
    if (oldStatus == DeProcess::launching || oldStatus == DeProcess::launch_failed ||
        oldStatus == DeProcess::running || oldStatus == DeProcess::terminating) {
      de.status = DeProcess::exited;
      // The signal wakes a thread waiting on this process's state change, and it is sent while the
      // record is still locked.
      const int rc = pthread_cond_signal(&de.stateChangeCondition);
      if (rc != 0)
        return failCommand(*this, LOG_ALERT,
                           std::string("sigchld: condition failure - ") + std::strerror(rc),
                           NORVD_ERR_INVALID_ARG);
    }
  }

  // The blade has its answer before anyone else is told, so a slow client
  // or listener never holds it up.
  socket->sendDatastream(NORVCmdReply(*this, NORVCmdReply::kSuccess, 0).datastream, true);
  // A process whose launch failed gets no event 4, though its record has just moved to exited.
  if (oldStatus == DeProcess::launch_failed) return NORVCmdReplyPtr();

  // If record->connect gives no connection to the client, neither the client nor its listeners are
  // told of the exit.
  Ptr<GDSSocketClient> he = record->connect();
  if (he == nullptr) return NORVCmdReplyPtr();

  GDSDatastream event4;
  event4.push_back(new GDSVariable(NORVD_CMD_EVENT, "0"));
  event4.push_back(new GDSVariable(NORVD_EVENT_ID, "4"));
  event4.push_back(new GDSVariable(NORVD_HE_DEID, std::to_string(heDeid).c_str()));
  event4.push_back(new GDSVariable(NORVD_HE_PID, std::to_string(hePid).c_str()));
  event4.push_back(new GDSVariable(NORVD_MY_DEID, std::to_string(aeDeid).c_str()));
  event4.push_back(new GDSVariable(NORVD_MY_PID, std::to_string(aePid).c_str()));
  // The DML id is widened through int64_t, so -1 is sent as 18446744073709551615 and 7 as 7.
  event4.push_back(new GDSVariable(
      NORVD_MY_DMLID, std::to_string(static_cast<uint64_t>(static_cast<int64_t>(dmlId))).c_str()));
  // Listeners are told with errors not ignored, after the record's lock has been released.
  record->signalListeners(4, false, event4);

  NORVCmdReplyPtr told = NORVCmd(event4, Ptr<GDSSocket>(he)).execute();
  if (told->returnCode != 0)
    Log::get() << LogLevel(LOG_NOTICE) << "sigchld error notification failure: he_deid="
               << deidString(heDeid) << ", he_pid=" << hePid << ", ae_deid=" << deidString(aeDeid)
               << ", ae_pid=" << aePid << ", ae_handle=" << handle << ", error=" << told->errNo
               << endlog;
  return NORVCmdReplyPtr();
}
