/*
 * Looks up one topology element by the ae_deid in the request and answers its maxProcesses as
 * decimal text in a success reply; every failure ends the command before any reply variable is
 * built.
 */
#include "hnorvd/FECmd_query_supported_processes.h"

#include <syslog.h>

#include <cstdint>
#include <string>

#include "common/GDSIds.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/DaemonTopology.h"
#include "topology/Norv_Topology_Element.h"
#include "topology/Norv_Topology_Mgr.h"

NORVCmdReplyPtr FECmd_query_supported_processes::execute() {
  const Ptr<GDSVariable> deidVar = datastream.find(NORVD_AE_DEID);
  if (deidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "query_supported_processes: datastream is missing DE ID",
                       NORVD_ERR_INVALID_ARG);
  const uint32_t deid = readDeid(deidVar);

  Norv_Topology_Mgr* mgr = daemonTopology();
  // A missing topology manager and an unknown de_id end the same way, with NORVD_ERR_INVALID_DEID.
  Norv_Topology_Element* element = mgr != nullptr ? mgr->find_element(deid) : nullptr;
  if (element == nullptr)
    return failCommand(*this, LOG_ERR,
                       "query_supported_processes: de_id " + deidString(deid) + " not found",
                       NORVD_ERR_INVALID_DEID);

  NORVCmdReplyPtr reply = succeedCommand(*this);
  // The limit travels as one variable written as decimal text, so a limit of 16 is sent as "16".
  reply->datastream.push_back(new GDSVariable(NORVD_CMD_QUERY_SUPPORTED_PROCESSES_NUM_PROCESSES,
                                              std::to_string(element->maxProcesses).c_str()));
  return reply;
}
