/*
 * Sets one registry key for a process found by the client's he_pid and he_deid and the process's
 * own pid and deid. All four ids must be present, the entry text is split at its first '=', and
 * the pair is stored while the client's record is locked. Any missing id, bad entry, or unknown
 * record or process fails with NORVD_ERR_INVALID_ARG.
 */
#include "hnorvd/FECmd_registry_set.h"

#include <syslog.h>

#include <cstdint>
#include <string>

#include "common/GDSIds.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/HeProcessTable.h"

NORVCmdReplyPtr FECmd_registry_set::execute() {
  const Ptr<GDSVariable> hePidVar = datastream.find(NORVD_HE_PID);
  if (hePidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "registry_set: missing he_pid", NORVD_ERR_INVALID_ARG);
  const uint64_t hePid = readPid64(hePidVar);
  const Ptr<GDSVariable> heDeidVar = datastream.find(NORVD_HE_DEID);
  if (heDeidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "registry_set: missing he_deid", NORVD_ERR_INVALID_ARG);
  const uint32_t heDeid = readDeid(heDeidVar);
  const Ptr<GDSVariable> pidVar = datastream.find(NORVD_PID);
  if (pidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "registry_set: missing my_pid", NORVD_ERR_INVALID_ARG);
  const uint64_t pid = readPid64(pidVar);
  const Ptr<GDSVariable> deidVar = datastream.find(NORVD_DEID);
  if (deidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "registry_set: missing my_deid", NORVD_ERR_INVALID_ARG);
  const uint32_t deid = readDeid(deidVar);

  // The entry is read from the first variable of the request, whatever its id.
  const std::string entry = datastream.front()->getString();
  if (entry.empty())
    return failCommand(*this, LOG_ALERT, "registry_set: missing or invalid registry entry",
                       NORVD_ERR_INVALID_ARG);
  // A key is never empty; the value may be, and may itself hold '='.
  const size_t equals = entry.find('=');
  // Examples: "k=" passes with an empty value; "=x" fails because equals is 0; "ab" fails with no
  // '='; "k" fails on its size.
  if (entry.size() < 2 || equals == 0 || equals == std::string::npos)
    return failCommand(*this, LOG_ALERT, "registry_set: invalid registry entry - " + entry,
                       NORVD_ERR_INVALID_ARG);

  Ptr<HeProcess> record = heProcessTable.lockHeProcess(heDeid, static_cast<int64_t>(hePid));
  if (record == nullptr)
    return failCommand(*this, LOG_ALERT,
                       "registry_set: missing HE Process Info for de_id=" + deidString(heDeid) +
                           ", pid=" + std::to_string(hePid),
                       NORVD_ERR_INVALID_ARG);
  MutexGuard recordGuard(&record->mutex, 0);  // adopts the lock lockHeProcess took
  // The record stays locked from here until the function returns, so the store cannot interleave
  // with another command that locks the same record.
  const int slot = record->findDeProcess(deid, static_cast<int64_t>(pid));
  if (slot < 0)
    return failCommand(*this, LOG_ALERT,
                       "registry_set: missing AE Process Info for de_id=" + deidString(deid) +
                           ", pid=" + std::to_string(pid),
                       NORVD_ERR_INVALID_ARG);
  // Only the first '=' splits, so "a=b=c" stores key "a" with value "b=c".
  record->deProcessTable[static_cast<size_t>(slot)]->registry.set(entry.substr(0, equals),
                                                                  entry.substr(equals + 1));
  return succeedCommand(*this);
}
