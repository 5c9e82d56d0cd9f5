/*
 * Answers with the device and initialisation text of the fabric named in the request, looked up in
 * the topology manager. With no topology, the answer is NORVD_ERR_NOT_FOUND. If either lookup
 * fails, errno is saved before logging and returned as the error. On success the reply carries the
 * name, device and init text, in that order.
 */
#include "hnorvd/FECmd_get_fabric.h"

#include <syslog.h>

#include <cerrno>
#include <string>

#include "common/GDSIds.h"
#include "common/NORVErrors.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/DaemonTopology.h"
#include "topology/Norv_Topology_Mgr.h"

NORVCmdReplyPtr FECmd_get_fabric::execute() {
  const Ptr<GDSVariable> nameVar = datastream.find(NORVD_CMD_GET_FABRIC_FABRICNAME);
  if (nameVar == nullptr)
    return failCommand(*this, LOG_ALERT, "get_fabric: missing fabric name", NORVD_ERR_INVALID_ARG);
  const std::string name = nameVar->getString();

  Norv_Topology_Mgr* mgr = daemonTopology();
  std::string device;
  std::string initInfo;
  if (mgr == nullptr)
    return failCommand(*this, LOG_ALERT, "get_fabric: invalid fabric name", NORVD_ERR_NOT_FOUND);
  if (mgr->get_fabric_device(name, device) != 0) {
    // Saved at once so that failCommand's logging cannot change it.
    const int err = errno;
    return failCommand(*this, LOG_ALERT, "get_fabric: invalid fabric name", err);
  }
  if (mgr->get_fabric_initInfo(name, initInfo) != 0) {
    const int err = errno;
    return failCommand(*this, LOG_ALERT, "get_fabric: invalid fabric name", err);
  }

  NORVCmdReplyPtr reply = succeedCommand(*this);
  reply->datastream.push_back(new GDSVariable(NORVD_CMD_GET_FABRIC_RSP_FABRICNAME, name.c_str()));
  reply->datastream.push_back(new GDSVariable(NORVD_CMD_GET_FABRIC_RSP_DEVICE, device.c_str()));
  reply->datastream.push_back(new GDSVariable(NORVD_CMD_GET_FABRIC_RSP_INITINFO, initInfo.c_str()));
  return reply;
}
