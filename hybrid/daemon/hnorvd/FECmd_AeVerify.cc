#include "hnorvd/FECmd_AeVerify.h"

#include <cstdint>
#include <vector>

#include "common/GDSIds.h"
#include "common/GDSVariable.h"
#include "common/NumberFormat.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/DaemonTopology.h"
#include "topology/Norv_Topology_Mgr.h"

NORVCmdReplyPtr FECmd_AeVerify::execute() {
  Norv_Topology_Mgr* mgr = daemonTopology();
  // Blade identifiers without a core number: a client matches them against
  // the blade part of the identifiers it sees.
  const std::vector<uint32_t> offline =
      mgr != nullptr ? mgr->offline_blades() : std::vector<uint32_t>();
  NORVCmdReplyPtr reply = succeedCommand(*this);
  for (uint32_t id : offline)
    reply->datastream.push_back(
        new GDSVariable(NORVD_CMD_AE_VERIFY_UNAVAILABLE, deidString(id).c_str()));
  return reply;
}
