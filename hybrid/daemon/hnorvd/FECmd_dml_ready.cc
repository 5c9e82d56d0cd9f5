/*
 * Handles a blade daemon's report on a process it launched. It reads the HE and AE identifiers and
 * the status code, refuses any sender but a blade, then stores the code under the HE record's
 * lock. If the process is still launching, it moves the process to running or launch_failed and
 * signals the launch waiting on the record's condition; otherwise only the code changes.
 */
#include "hnorvd/FECmd_dml_ready.h"

#include <syslog.h>

#include <cstring>

#include "common/GDSIds.h"
#include "common/Log.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/HeProcessTable.h"

NORVCmdReplyPtr FECmd_dml_ready::execute() {
  ReportIds ids;
  // Fills ids, or returns the failure reply to send when a variable is missing.
  NORVCmdReplyPtr missing = readReportIds(*this, "dml_status", &ids);
  if (missing != nullptr) return missing;
  const Ptr<GDSVariable> codeVar = datastream.find(NORVD_CMD_DML_STATUS_CODE);
  if (codeVar == nullptr)
    return failCommand(*this, LOG_ALERT, "dml_status: missing dml_status_code", NORVD_ERR_INVALID_ARG);
  // Only a blade daemon may move a process record.
  NORVCmdReplyPtr refused = refuseUnlessFromBlade(*this, "dml_status");
  if (refused != nullptr) return refused;
  const uint64_t hePid = ids.hePid;
  const uint32_t heDeid = ids.heDeid;
  const uint64_t aePid = ids.aePid;
  const uint32_t aeDeid = ids.aeDeid;
  const int32_t code = readDecimal(codeVar);
  // The variable's presence alone marks a failure; its value is not read.
  const bool failed = datastream.find(NORVD_CMD_DML_STATUS_LAUNCH_FAILURE) != nullptr;

  Ptr<HeProcess> record = heProcessTable.lockHeProcess(heDeid, static_cast<int64_t>(hePid));
  if (record == nullptr)
    return failCommand(*this, LOG_ALERT,
                       "dml_status: missing HE Process Info for de_id=" + deidString(heDeid) +
                           ", pid=" + std::to_string(hePid),
                       NORVD_ERR_INVALID_ARG);
  MutexGuard recordGuard(&record->mutex, 0);  // adopts the lock lockHeProcess took
  const int slot = record->findDeProcess(aeDeid, static_cast<int64_t>(aePid));
  if (slot < 0)
    return failCommand(*this, LOG_ALERT,
                       "dml_status: missing AE Process Info for de_id=" + deidString(aeDeid) +
                           ", pid=" + std::to_string(aePid),
                       NORVD_ERR_INVALID_ARG);
  DeProcess& de = *record->deProcessTable[static_cast<size_t>(slot)];
  de.dmlStatusCode = code;
  // Only a launching record changes state, so a repeated report neither changes the status again
  // nor signals a second time.
  if (de.status == DeProcess::launching) {
    de.status = failed ? DeProcess::launch_failed : DeProcess::running;
    de.launchFailed = failed;
    // Signalled while recordGuard still holds the record's mutex, so the woken waiter sees the new
    // status once it reacquires the mutex.
    const int rc = pthread_cond_signal(&de.stateChangeCondition);
    if (rc != 0)
      Log::get() << LogLevel(LOG_ERR) << "dml_status: condition failure - " << std::strerror(rc)
                 << endlog;
  }
  return succeedCommand(*this);
}
