/*
 * Translates a process's DE identifier and pid into its DML identifier. It reads the four
 * identifiers, locks the HE record through the process table, finds the DE process in it and
 * copies the DML identifier out before the record's lock is released. A missing variable, HE
 * record or DE process fails with NORVD_ERR_INVALID_ARG; a DML identifier of -1 fails with ESRCH.
 */
#include "hnorvd/FECmd_deid_to_dmlid.h"

#include <syslog.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "common/GDSIds.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/HeProcessTable.h"

NORVCmdReplyPtr FECmd_deid_to_dmlid::execute() {
  const Ptr<GDSVariable> hePidVar = datastream.find(NORVD_HE_PID);
  if (hePidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "deid_to_dmlid: missing he_pid", NORVD_ERR_INVALID_ARG);
  const uint64_t hePid = readPid64(hePidVar);
  const Ptr<GDSVariable> heDeidVar = datastream.find(NORVD_HE_DEID);
  if (heDeidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "deid_to_dmlid: missing he_deid", NORVD_ERR_INVALID_ARG);
  const uint32_t heDeid = readDeid(heDeidVar);
  const Ptr<GDSVariable> pidVar = datastream.find(NORVD_PID);
  if (pidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "deid_to_dmlid: missing pid", NORVD_ERR_INVALID_ARG);
  const uint64_t pid = readPid64(pidVar);
  const Ptr<GDSVariable> deidVar = datastream.find(NORVD_DEID);
  if (deidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "deid_to_dmlid: missing deid", NORVD_ERR_INVALID_ARG);
  const uint32_t deid = readDeid(deidVar);

  // Copied out inside the block so that the record's mutex is released before the reply is built.
  int32_t dmlId;
  {
    // Returns the record already locked, or null when no record has that de_id and pid.
    Ptr<HeProcess> record = heProcessTable.lockHeProcess(heDeid, static_cast<int64_t>(hePid));
    if (record == nullptr)
      return failCommand(*this, LOG_ALERT,
                         "deid_to_dmlid: missing HE Process Info for de_id=" +
                             deidString(heDeid) + ", pid=" + std::to_string(hePid),
                         NORVD_ERR_INVALID_ARG);
    MutexGuard recordGuard(&record->mutex, 0);  // adopts the lock lockHeProcess took
    // A negative slot means no DE process with that deid and pid; otherwise it indexes
    // deProcessTable.
    const int slot = record->findDeProcess(deid, static_cast<int64_t>(pid));
    if (slot < 0)
      return failCommand(*this, LOG_ALERT,
                         "deid_to_dmlid: missing DE Process Info for de_id=" + deidString(deid) +
                             ", pid=" + std::to_string(pid),
                         NORVD_ERR_INVALID_ARG);
    dmlId = record->deProcessTable[static_cast<size_t>(slot)]->dmlId;
  }
  // A record carrying DML identifier -1 has no identity in the application
  // any more, so there is nothing to translate to.
  if (dmlId == -1)
    return failCommand(*this, LOG_ERR,
                       "deid_to_dmlid: DE Process is no longer active for de_id=" +
                           deidString(deid) + ", pid=" + std::to_string(pid),
                       ESRCH);
  // For example, a stored dmlId of -2 goes out as "4294967294".
  NORVCmdReplyPtr reply = succeedCommand(*this);
  // Written as the 32-bit value clients send it back in, so that the answer
  // can be used as a DML identifier in a later request.
  reply->datastream.push_back(
      new GDSVariable(NORVD_DMLID, std::to_string(static_cast<uint32_t>(dmlId)).c_str()));
  return reply;
}
