/*
 * Answers which of the request's listed elements the client named by he_deid could reserve now, by
 * asking the daemon's topology manager and returning each free id as its own ae_deid variable in a
 * success reply.
 */
#include "hnorvd/FECmd_query_reserve.h"

#include <syslog.h>

#include "common/GDSIds.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/DaemonTopology.h"
#include "topology/Norv_Topology_Mgr.h"

NORVCmdReplyPtr FECmd_query_reserve::execute() {
  const Ptr<GDSVariable> heDeid = datastream.find(NORVD_HE_DEID);
  if (heDeid == nullptr)
    return failCommand(*this, LOG_ALERT, "query_reserve: missing he_deid", NORVD_ERR_INVALID_ARG);
  Norv_Topology_Mgr* mgr = daemonTopology();
  // With no topology manager the list is empty and the reply still succeeds, carrying no ids.
  const std::vector<uint32_t> free =
      mgr != nullptr ? mgr->query_reservable(readDeid(heDeid), collectAeDeids(datastream))
                     : std::vector<uint32_t>();
  NORVCmdReplyPtr reply = succeedCommand(*this);
  for (uint32_t id : free)
    reply->datastream.push_back(new GDSVariable(NORVD_AE_DEID, toString(id).c_str()));
  return reply;
}
