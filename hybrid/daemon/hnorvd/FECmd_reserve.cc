/*
 * Reserves the request's listed ae_deids for the client whose pid the connection server holds. It
 * answers success only when the topology manager returns 0, and either way the reply carries that
 * return code and errno.
 */
#include "hnorvd/FECmd_reserve.h"

#include <cerrno>

#include "common/GDSIds.h"
#include "common/NumberFormat.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/DaemonTopology.h"
#include "hnorvd/FESocketConnectionServer.h"
#include "topology/Norv_Topology_Mgr.h"

NORVCmdReplyPtr FECmd_reserve::execute() {
  const std::vector<uint32_t> ids = collectAeDeids(datastream);
  FESocketConnectionServer* server = FESocketConnectionServer::current();
  // Without a connection server the owner is 0, and without a manager r is -1 with errno left at
  // 0.
  const uint64_t owner = server != nullptr ? static_cast<uint64_t>(server->hePid) : 0;
  Norv_Topology_Mgr* mgr = daemonTopology();
  errno = 0;
  const int r = mgr != nullptr ? mgr->reserve(owner, ids) : -1;
  const int err = errno;
  NORVCmdReplyPtr reply(new NORVCmdReply(*this, r == 0 ? NORVCmdReply::kSuccess
                                                        : NORVCmdReply::kFailure,
                                         0));
  reply->datastream.push_back(new GDSVariable(NORVD_CMD_RSP_RETURN_CODE, toString(r).c_str()));
  reply->datastream.push_back(new GDSVariable(NORVD_CMD_RSP_ERRNO, toString(err).c_str()));
  return reply;
}
