/*
 * Forwards a terminate request for one of the calling client's processes to the blade daemon that
 * runs it. The process is found in the client's own record, taken from the connection server, and
 * is marked terminating while that record is locked. The blade is then asked with the lock
 * released, and its answer is relayed to the client unchanged.
 */
#include "hnorvd/FECmd_terminate.h"

#include <syslog.h>

#include <cerrno>

#include "common/GDSIds.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/FESocketConnectionServer.h"
#include "hnorvd/HeProcessTable.h"

NORVCmdReplyPtr FECmd_terminate::execute() {
  const Ptr<GDSVariable> aePidVar = datastream.find(NORVD_AE_PID);
  if (aePidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "terminate: missing ae_pid", NORVD_ERR_INVALID_ARG);
  const Ptr<GDSVariable> aeDeidVar = datastream.find(NORVD_AE_DEID);
  if (aeDeidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "terminate: missing ae_deid", NORVD_ERR_INVALID_ARG);
  const uint64_t aePid = readPid64(aePidVar);
  const uint32_t aeDeid = readDeid(aeDeidVar);
  // A de_id whose bits 16 to 23 are all zero is refused before any lookup.
  if ((aeDeid & 0x00ff0000u) == 0)
    return failCommand(*this, LOG_ERR, "Invalid AE de_id " + deidString(aeDeid),
                       NORVD_ERR_INVALID_DEID);

  FESocketConnectionServer* server = FESocketConnectionServer::current();
  const uint32_t heDeid = server != nullptr ? server->heDeid : 0;
  const int64_t hePid = server != nullptr ? server->hePid : 0;
  // Only the record of the client on this connection is searched, so a process of another client
  // is not found here.
  Ptr<HeProcess> record = heProcessTable.lockHeProcess(heDeid, hePid);
  if (record == nullptr)
    return failCommand(*this, LOG_ALERT,
                       "terminate: missing HE Process Info for de_id=" + deidString(heDeid) +
                           ", pid=" + std::to_string(hePid),
                       NORVD_ERR_INVALID_ARG);
  Ptr<DeProcess> de;
  Ptr<GDSSocketClient> anorvd;
  {
    MutexGuard recordGuard(&record->mutex, 0);  // adopts the lock lockHeProcess took
    const int slot = record->findDeProcess(aeDeid, static_cast<int64_t>(aePid));
    if (slot < 0)
      return failCommand(*this, LOG_ERR,
                         "terminate: findDeProcess(" + deidString(aeDeid) + "," +
                             std::to_string(aePid) + ") failed",
                         NORVD_ERR_NO_SUCH_PROCESS);
    de = record->deProcessTable[static_cast<size_t>(slot)];
    if (de->status == DeProcess::exited)
      return failCommand(*this, LOG_ERR,
                         "terminate: process already terminated, ae_deid=" + deidString(aeDeid) +
                             ", ae_pid=" + std::to_string(aePid),
                         ESRCH);
    // A second terminate for the same process answers success at once without asking the blade
    // again.
    if (de->status == DeProcess::terminating) return succeedCommand(*this);
    anorvd = server != nullptr ? server->getAnorvdClient(de->deDeid) : Ptr<GDSSocketClient>();
    if (anorvd == nullptr) {
      const int err = errno;
      return failCommand(*this, LOG_ERR,
                         "terminate: can't connect to anorvd for Vorn Blade " +
                             std::to_string(de->deDeid),
                         err);
    }
    // The state is set only once a blade connection exists, and setting it before unlocking lets a
    // concurrent terminate see it.
    de->status = DeProcess::terminating;
  }

  NORVCmdReplyPtr answer = NORVCmd(datastream, Ptr<GDSSocket>(anorvd)).execute();
  if (answer->returnCode != 0) {
    MutexGuard recordGuard(&record->mutex);
    // On a failed answer the state goes back to running only if it is still terminating, since
    // sigchld may have moved it to exited in the meantime.
    if (de->status == DeProcess::terminating) de->status = DeProcess::running;
  }
  return new NORVCmdReply(answer->datastream, socket);
}
