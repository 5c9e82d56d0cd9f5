/*
 * Releases elements held by the calling client, using the client's pid from the connection server
 * as the owner id. First, under the client's record lock, it refuses if any listed element still
 * has active processes. Then it asks the topology manager to release the list, outside that lock.
 */
#include "hnorvd/FECmd_release.h"

#include <syslog.h>

#include <cerrno>

#include "common/GDSIds.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/DaemonTopology.h"
#include "hnorvd/FESocketConnectionServer.h"
#include "hnorvd/HeProcessTable.h"
#include "topology/Norv_Topology_Mgr.h"

NORVCmdReplyPtr FECmd_release::execute() {
  FESocketConnectionServer* server = FESocketConnectionServer::current();
  const int64_t hePid = server != nullptr ? server->hePid : 0;
  const uint32_t heDeid = server != nullptr ? server->heDeid : 0;
  const uint64_t owner = static_cast<uint64_t>(hePid);
  Norv_Topology_Mgr* mgr = daemonTopology();

  std::vector<uint32_t> ids = collectAeDeids(datastream);
  // The fallback list is taken from the manager before the record is locked; with no manager the
  // list stays empty.
  if (ids.empty() && mgr != nullptr) ids = mgr->reserved_by(owner);

  {
    Ptr<HeProcess> record = heProcessTable.lockHeProcess(heDeid, hePid);
    if (record == nullptr)
      return failCommand(*this, LOG_ALERT,
                         "release: missing HE Process Info for de_id=" + deidString(heDeid) +
                             ", pid=" + std::to_string(hePid),
                         NORVD_ERR_INVALID_ARG);
    MutexGuard recordGuard(&record->mutex, 0);  // adopts the lock lockHeProcess took
    for (uint32_t id : ids) {
      // The hardware counts, not the identifier: a blade's processors and
      // the same element seen from another core are the same processors.
      if (record->countActiveOnHardware(id) > 0)
        return failCommand(*this, LOG_ERR,
                           "release: processes are still running on deid " + deidString(id),
                           NORVD_ERR_RESOURCE_BUSY);
    }
  }

  // errno is cleared and read right after the call so the reply carries only what release set;
  // with no manager r is -1 and err stays 0.
  errno = 0;
  const int r = mgr != nullptr ? mgr->release(owner, ids) : -1;
  const int err = errno;
  if (r == 0) return succeedCommand(*this);
  NORVCmdReplyPtr reply(new NORVCmdReply(*this, NORVCmdReply::kFailure, 0));
  reply->datastream.push_back(new GDSVariable(NORVD_CMD_RSP_RETURN_CODE, toString(r).c_str()));
  reply->datastream.push_back(new GDSVariable(NORVD_CMD_RSP_ERRNO, toString(err).c_str()));
  return reply;
}
