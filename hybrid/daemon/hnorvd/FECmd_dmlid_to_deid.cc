/*
 * Answers the reverse translation, from a DML identifier to the DE identifier and pid of a process
 * in an HE's record. It looks up and locks the HE record by he_deid and he_pid, searches it by DML
 * identifier, and copies both values out before the record's lock goes. An unknown DML identifier
 * fails with NORVD_ERR_INVALID_DMLID; the other failures use NORVD_ERR_INVALID_ARG.
 */
#include "hnorvd/FECmd_dmlid_to_deid.h"

#include <syslog.h>

#include <cstdint>
#include <string>

#include "common/GDSIds.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/HeProcessTable.h"

NORVCmdReplyPtr FECmd_dmlid_to_deid::execute() {
  const Ptr<GDSVariable> hePidVar = datastream.find(NORVD_HE_PID);
  if (hePidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "dmlid_to_deid: missing he_pid", NORVD_ERR_INVALID_ARG);
  const uint64_t hePid = readPid64(hePidVar);
  const Ptr<GDSVariable> heDeidVar = datastream.find(NORVD_HE_DEID);
  if (heDeidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "dmlid_to_deid: missing he_deid", NORVD_ERR_INVALID_ARG);
  const uint32_t heDeid = readDeid(heDeidVar);
  const Ptr<GDSVariable> dmlVar = datastream.find(NORVD_DMLID);
  if (dmlVar == nullptr)
    return failCommand(*this, LOG_ALERT, "dmlid_to_deid: missing dmlid", NORVD_ERR_INVALID_ARG);
  // Read 32 bits wide like a DE identifier, so "-1" and "4294967295" both
  // name the record launched with -1.
  const uint32_t dmlId = readDeid(dmlVar);

  // Filled inside the lock scope so that the reply is built without holding the record's lock.
  uint32_t deDeid;
  int64_t dePid;
  {
    Ptr<HeProcess> record = heProcessTable.lockHeProcess(heDeid, static_cast<int64_t>(hePid));
    if (record == nullptr)
      return failCommand(*this, LOG_ALERT,
                         "dmlid_to_deid: missing HE Process Info for de_id=" +
                             deidString(heDeid) + ", pid=" + std::to_string(hePid),
                         NORVD_ERR_INVALID_ARG);
    MutexGuard recordGuard(&record->mutex, 0);  // adopts the lock lockHeProcess took
    // Cast back to signed 32 bits; for example, 4294967295 becomes -1.
    const int slot = record->findDeProcessByDmlId(static_cast<int32_t>(dmlId));
    if (slot < 0)
      return failCommand(*this, LOG_ERR, "dmlid_to_deid: invalid DML ID=" + std::to_string(dmlId),
                         NORVD_ERR_INVALID_DMLID);
    const Ptr<DeProcess>& de = record->deProcessTable[static_cast<size_t>(slot)];
    deDeid = de->deDeid;
    dePid = de->dePid;
  }
  NORVCmdReplyPtr reply = succeedCommand(*this);
  reply->datastream.push_back(new GDSVariable(NORVD_DEID, std::to_string(deDeid).c_str()));
  // dePid is signed in the record but written as unsigned, so -1 would appear as
  // 18446744073709551615.
  reply->datastream.push_back(
      new GDSVariable(NORVD_PID, std::to_string(static_cast<uint64_t>(dePid)).c_str()));
  return reply;
}
