/*
 * Lists the topology's fabric names, then its default fabric, each as a separate reply variable.
 * The request fails if there are no names or the default is empty.
 */
#include "hnorvd/FECmd_get_fabrics.h"

#include <syslog.h>

#include <string>
#include <vector>

#include "common/GDSIds.h"
#include "common/NORVErrors.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/DaemonTopology.h"
#include "topology/Norv_Topology_Mgr.h"

NORVCmdReplyPtr FECmd_get_fabrics::execute() {
  Norv_Topology_Mgr* mgr = daemonTopology();
  std::vector<std::string> names;
  if (mgr != nullptr) mgr->get_fabric_names(names);
  // With no topology the list stays empty and the command returns here. That means mgr is never
  // used while null below.
  if (names.empty())
    return failCommand(*this, LOG_ALERT, "get_fabrics: missing fabrics in topology file",
                       NORVD_ERR_INVALID_ARG);
  const std::string defaultFabric = mgr->get_default_fabric();
  if (defaultFabric.empty())
    return failCommand(*this, LOG_ALERT, "get_fabrics: missing default fabric in topology file",
                       NORVD_ERR_INVALID_ARG);

  NORVCmdReplyPtr reply = succeedCommand(*this);
  for (const std::string& name : names)
    reply->datastream.push_back(new GDSVariable(NORVD_CMD_GET_FABRICS_RSP_FABRIC, name.c_str()));
  reply->datastream.push_back(
      new GDSVariable(NORVD_CMD_GET_FABRICS_RSP_DEFAULT_FABRIC, defaultFabric.c_str()));
  return reply;
}
