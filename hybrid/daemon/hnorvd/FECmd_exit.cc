/*
 * Deregisters a client. The client's HeProcess record is found and locked. Each slot from 1 up
 * that is running or terminating gets a terminate command, run with the lock released. The command
 * then waits up to kExitReportTimeouts receive time-outs for the slot to be reported exited, and
 * otherwise counts it as ended. After that, the exit request goes to each blade the record
 * connects to, all reservations are released, the record is removed under the table lock, and
 * tracing is turned off if this was the last tracing client. Finally the connection thread is
 * asked to stop.
 */
#include "hnorvd/FECmd_exit.h"

#include <syslog.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/GDSIds.h"
#include "common/Log.h"
#include "common/NORVErrors.h"
#include "common/Norv_Properties.h"
#include "common/NumberFormat.h"
#include "common/Thread.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/FECmdBuilder.h"
#include "hnorvd/FECmd_debug.h"
#include "hnorvd/FESocketConnectionServer.h"
#include "hnorvd/HeProcessTable.h"

namespace {

// How many receive time-outs exit waits for a terminated process to be
// reported gone. The blade reports within one normally; a report that never
// comes must not hold the connection thread (and daemon shutdown) for ever.
constexpr int kExitReportTimeouts = 3;

// An absolute CLOCK_REALTIME time, because the condition wait takes a deadline rather than a
// duration.
struct timespec deadlineAfter(int seconds) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += seconds;
  return t;
}

// The terminate names the slot's AE pid and de_id, and its time-out field is "0".
GDSDatastream terminateRequest(const DeProcess& record) {
  GDSDatastream ds;
  ds.push_back(new GDSVariable(NORVD_CMD_TERMINATE, nullptr));
  ds.push_back(new GDSVariable(NORVD_AE_PID, toString(static_cast<long>(record.dePid)).c_str()));
  ds.push_back(new GDSVariable(NORVD_AE_DEID, toString(record.deDeid).c_str()));
  ds.push_back(new GDSVariable(NORVD_CMD_TERMINATE_TIMEOUT, "0"));
  return ds;
}

// The record's process failed to end or to be reported ended: it is
// counted as gone, with the code a failed terminate leaves, so that a later
// exit or the clean-up can always finish.
void markExited(DeProcess& record) {
  // Called with the record lock held. The broadcast wakes any thread waiting on this slot's
  // condition.
  record.status = DeProcess::exited;
  record.exitCode = NORVD_ERR_INVALID_ARG;
  pthread_cond_broadcast(&record.stateChangeCondition);
}

}  // namespace

NORVCmdReplyPtr FECmd_exit::execute() {
  const Ptr<GDSVariable> deidVar = datastream.find(NORVD_HE_DEID);
  if (deidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "exit: missing he_deid", NORVD_ERR_INVALID_ARG);
  const Ptr<GDSVariable> pidVar = datastream.find(NORVD_HE_PID);
  if (pidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "exit: missing he_pid", NORVD_ERR_INVALID_ARG);
  const uint32_t heDeid = readDeid(deidVar);
  const int64_t hePid = readDecimal(pidVar);
  Log::get() << LogLevel(LOG_DEBUG) << "exit: he_deid=" << deidString(heDeid)
             << ", he_pid=" << hePid << endlog;

  Ptr<HeProcess> record = heProcessTable.lockHeProcess(heDeid, hePid);
  if (record == nullptr)
    return failCommand(*this, LOG_ALERT,
                       "exit: missing HE Process Info for de_id=" + deidString(heDeid) +
                           ", pid=" + std::to_string(hePid),
                       NORVD_ERR_INVALID_ARG);
  FECmdBuilder builder;
  // The wait is at least 3 seconds. For example, a receive time-out of 10 gives 30 seconds, and 0
  // or less gives 3.
  const int waitSeconds =
      kExitReportTimeouts * std::max(1, norvProperties().getInt("norvd_receive_timeout"));
  bool keepCwd;
  bool debugTrace;
  {
    // Adopts the lock taken above, under the table lock.
    MutexGuard recordGuard(&record->mutex, 0);
    for (size_t slot = 1; slot < record->deProcessTable.size(); ++slot) {
      Ptr<DeProcess> de = record->deProcessTable[slot];
      if (de == nullptr ||
          (de->status != DeProcess::running && de->status != DeProcess::terminating))
        continue;
      Log::get() << LogLevel(LOG_DEBUG) << "exit: terminate deid=0x" << hex8(de->deDeid)
                 << " ae_pid=" << de->dePid << endlog;
      GDSDatastream request = terminateRequest(*de);
      Ptr<NORVCmdBase> terminate = builder.build(request, socket);
      NORVCmdReplyPtr reply;
      {
        // The terminate and the report that ends the wait below both need
        // the record's lock.
        MutexUnlock unlocked(&record->mutex);
        reply = terminate->execute();
      }
      // When the terminate fails, only a slot still running is forced to exited. A slot already
      // terminating or exited is left as it is.
      if (reply->returnCode != 0) {
        if (de->status == DeProcess::running) {
          Log::get() << LogLevel(LOG_CRIT) << "exit: unable to terminate deid=0x"
                     << hex8(de->deDeid) << " ae_pid=" << de->dePid
                     << ", errno=" << reply->errNo << endlog;
          markExited(*de);
        }
        continue;
      }
      // One deadline covers the whole wait, so early wake-ups that find the slot not yet exited do
      // not extend it.
      const struct timespec deadline = deadlineAfter(waitSeconds);
      while (de->status != DeProcess::exited) {
        const int rc = record->mutex.wait(&de->stateChangeCondition, &deadline);
        if (rc == ETIMEDOUT) {
          // The report may have arrived just as the deadline passed, so the status is checked
          // again before the slot is forced to exited.
          if (de->status == DeProcess::exited) break;
          Log::get() << LogLevel(LOG_CRIT) << "exit: no exit report for deid=0x"
                     << hex8(de->deDeid) << " ae_pid=" << de->dePid << " within "
                     << waitSeconds << " seconds, counted as ended" << endlog;
          markExited(*de);
          break;
        }
        // Any other wait error returns at once. The blade notice, the release and the record
        // removal below are then skipped.
        if (rc != 0)
          return failCommand(*this, LOG_ALERT,
                             std::string("exit: stateChangeCondition condition failure - ") +
                                 std::strerror(rc),
                             NORVD_ERR_INVALID_ARG);
      }
    }
    // Both flags are copied while the record is locked, because the record is deleted before they
    // are used.
    keepCwd = record->keepCwd;
    debugTrace = record->debugTrace;
  }

  GDSDatastream toBlades = datastream;
  // Keep-cwd is added only if the client asked for it at init and the request does not already
  // carry it.
  if (keepCwd && toBlades.find(NORVD_CMD_EXIT_KEEP_CWD) == nullptr)
    toBlades.push_back(new GDSVariable(NORVD_CMD_EXIT_KEEP_CWD, nullptr));
  std::vector<Ptr<GDSSocketClient>> blades;
  {
    MutexGuard recordGuard(&record->mutex);
    // Blade connections are gathered under the lock, and the sends run after it is released.
    blades = record->connectBlades();
  }
  for (const Ptr<GDSSocketClient>& blade : blades) {
    // The blades' answers carry nothing exit needs.
    NORVCmd(toBlades, Ptr<GDSSocket>(blade)).execute();
  }

  GDSDatastream releaseAll;
  releaseAll.push_back(new GDSVariable(NORVD_CMD_RELEASE, nullptr));
  // The release result is ignored.
  builder.build(releaseAll, socket)->execute();

  int othersTracing = 0;
  {
    MutexGuard tableGuard(&heProcessTable.mutex);
    // This command's reference is dropped before the entry is deleted from the table.
    record = nullptr;
    heProcessTable.deleteHeProcess(heDeid, hePid);
    // The count is taken after the deletion, so this client is no longer counted among the tracing
    // clients.
    if (debugTrace) othersTracing = heProcessTable.debugTraceCount();
  }

  // The last client that asked for tracing takes it away again, unless the
  // daemon-wide switch wants it on.
  NORVCmdReplyPtr debugReply;
  if (debugTrace && othersTracing == 0 && norvProperties().getInt("norvd_debug") == 0) {
    GDSDatastream off;
    off.push_back(new GDSVariable(NORVD_CMD_DEBUG, "0"));
    debugReply = FECmd_debug(off, socket).execute();
  }

  FESocketConnectionServer* server = FESocketConnectionServer::current();
  const std::string user = server != nullptr ? server->userName : std::string();
  const int64_t pid = server != nullptr ? server->hePid : 0;
  const uint32_t deid = server != nullptr ? server->heDeid : 0;
  Log::get() << LogLevel(LOG_NOTICE) << "exit: username=" << user << " pid=" << pid
             << " de_id=" << deidString(deid) << " socket=" << socket->fdString()
             << " client=" << socket->peerAddressPort()
             << " server=" << socket->localAddressPort() << endlog;
  // This stops only the current connection thread. The reply is still returned.
  if (Thread* self = Thread::current()) self->stop(0);
  // A failed tracing switch-off is reported in place of success.
  if (debugReply != nullptr && debugReply->returnCode != 0) return debugReply;
  return succeedCommand(*this);
}
