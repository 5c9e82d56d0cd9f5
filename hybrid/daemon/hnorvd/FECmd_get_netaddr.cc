/*
 * Answers with the network address by which the asking element reaches the element running a given
 * DML id for the named HE. The he_pid, he_deid, my_deid, DML id and network type are all required.
 * The client's HeProcess record is locked only long enough to map the DML id to its slot's de_id.
 * The topology manager then finds the address on the requested fabric from my_deid to that de_id.
 * If the lookup fails, the errno it left is returned.
 */
#include "hnorvd/FECmd_get_netaddr.h"

#include <syslog.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "common/GDSIds.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/DaemonTopology.h"
#include "hnorvd/HeProcessTable.h"
#include "topology/Norv_Topology_Mgr.h"

NORVCmdReplyPtr FECmd_get_netaddr::execute() {
  const Ptr<GDSVariable> hePidVar = datastream.find(NORVD_HE_PID);
  if (hePidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "get_netaddr: missing he_pid", NORVD_ERR_INVALID_ARG);
  const uint64_t hePid = readPid64(hePidVar);
  const Ptr<GDSVariable> heDeidVar = datastream.find(NORVD_HE_DEID);
  if (heDeidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "get_netaddr: missing he_deid", NORVD_ERR_INVALID_ARG);
  const uint32_t heDeid = readDeid(heDeidVar);
  const Ptr<GDSVariable> myDeidVar = datastream.find(NORVD_MY_DEID);
  if (myDeidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "get_netaddr: missing my_deid", NORVD_ERR_INVALID_ARG);
  const uint32_t myDeid = readDeid(myDeidVar);
  const Ptr<GDSVariable> dmlVar = datastream.find(NORVD_DMLID);
  if (dmlVar == nullptr)
    return failCommand(*this, LOG_ALERT, "get_netaddr: missing dmlid", NORVD_ERR_INVALID_ARG);
  // The DML id is parsed like a de_id and then narrowed to int32 for the slot search.
  const uint32_t dmlId = readDeid(dmlVar);
  const Ptr<GDSVariable> typeVar = datastream.find(NORVD_NETWORK_TYPE);
  if (typeVar == nullptr)
    return failCommand(*this, LOG_ALERT, "get_netaddr: missing network type",
                       NORVD_ERR_INVALID_ARG);
  // The manager replaces "DEFAULT" in the string it is given; a failure is
  // reported with the name the client asked for.
  const std::string requestedType = typeVar->getString();

  uint32_t targetDeid;
  {
    // lockHeProcess returns the record already locked, and the guard two lines down adopts that
    // lock. This block's scope ends the lock.
    Ptr<HeProcess> record = heProcessTable.lockHeProcess(heDeid, static_cast<int64_t>(hePid));
    if (record == nullptr)
      return failCommand(*this, LOG_ALERT,
                         "get_netaddr: missing HE Process Info for de_id=" + deidString(heDeid) +
                             ", pid=" + std::to_string(hePid),
                         NORVD_ERR_INVALID_ARG);
    MutexGuard recordGuard(&record->mutex, 0);  // adopts the lock lockHeProcess took
    const int slot = record->findDeProcessByDmlId(static_cast<int32_t>(dmlId));
    if (slot < 0)
      return failCommand(*this, LOG_ERR, "get_netaddr: invalid DML ID=" + std::to_string(dmlId),
                         NORVD_ERR_INVALID_DMLID);
    // Only the de_id leaves the locked block, so nothing that belongs to the record is used after
    // the lock is released.
    targetDeid = record->deProcessTable[static_cast<size_t>(slot)]->deDeid;
  }

  // No process-table lock from here on: the topology is consulted unlocked.
  Norv_Topology_Mgr* mgr = daemonTopology();
  std::string fabric = requestedType;
  std::string address;
  int rc = -1;
  int err = NORVD_ERR_INVALID_DEID;  // without a topology no element exists
  if (mgr != nullptr) {
    rc = mgr->find_Network_Address(myDeid, targetDeid, fabric, address);
    // Read right after the call, before anything else can change it.
    err = errno;
  }
  if (rc != 0)
    return failCommand(*this, LOG_ERR,
                       "get_netaddr: find_connInfo(" + deidString(myDeid) + "," +
                           deidString(targetDeid) + "," + requestedType +
                           ") failed, errno=" + std::to_string(err),
                       err);
  NORVCmdReplyPtr reply = succeedCommand(*this);
  reply->datastream.push_back(new GDSVariable(NORVD_NETWORK_ADDR, address.c_str()));
  return reply;
}
