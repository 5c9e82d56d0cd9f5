/*
 * Helpers shared by the command handlers: building replies, where a failure is always logged
 * first, reading numeric request variables, deciding whether a request's socket is a blade's
 * management address in the daemon topology, and reading the four identifiers of a blade's process
 * report.
 */
#include "hnorvd/CommandSupport.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>

#include "common/GDSIds.h"
#include "common/Log.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"
#include "hnorvd/DaemonTopology.h"
#include "topology/Norv_Topology_Mgr.h"

NORVCmdReplyPtr failCommand(const NORVCmd& cmd, int level, const std::string& message,
                            int errNo) {
  Log::get() << LogLevel(level) << message << endlog;
  return NORVCmdReplyPtr(new NORVCmdReply(cmd, NORVCmdReply::kFailure, errNo));
}

NORVCmdReplyPtr succeedCommand(const NORVCmd& cmd) {
  return NORVCmdReplyPtr(new NORVCmdReply(cmd, NORVCmdReply::kSuccess, 0));
}

uint32_t readDeid(const Ptr<GDSVariable>& v) { return readUnsigned32(v->getString(), 0); }

int32_t readDecimal(const Ptr<GDSVariable>& v) { return readSigned32(v->getString(), 10); }

uint64_t readPid64(const Ptr<GDSVariable>& v) {
  // Base 0: "0x1f" and "31" both read as 31, "017" as 15; trailing text is ignored and text
  // without digits gives 0.
  return std::strtoull(v->getString(), nullptr, 0);
}

std::vector<uint32_t> collectAeDeids(const GDSDatastream& ds) {
  std::vector<uint32_t> ids;
  // Starts at index 1, so an NORVD_AE_DEID in the first variable is not collected; duplicates are
  // kept in order.
  for (size_t i = 1; i < ds.size(); ++i)
    if (ds[i]->getId() == NORVD_AE_DEID) ids.push_back(readDeid(ds[i]));
  return ids;
}

bool fromBlade(const Ptr<GDSSocket>& socket) {
  Norv_Topology_Mgr* mgr = daemonTopology();
  // With no topology set or no socket, nothing can match a blade.
  if (mgr == nullptr || socket == nullptr) return false;
  const std::string peer = socket->peerAddress();
  for (const Norv_Topology_VornBlade& blade : mgr->blades)
    if (!peer.empty() && blade.mgmt_ip == peer) return true;
  return false;
}

NORVCmdReplyPtr readReportIds(const NORVCmd& cmd, const std::string& name, ReportIds* ids) {
  const struct {
    uint16_t id;
    const char* field;
  } kFields[] = {{NORVD_HE_PID, "he_pid"},
                 {NORVD_HE_DEID, "he_deid"},
                 {NORVD_AE_PID, "ae_pid"},
                 {NORVD_AE_DEID, "ae_deid"}};
  // The indices of found follow kFields, which the reads below depend on.
  Ptr<GDSVariable> found[4];
  for (size_t i = 0; i < 4; ++i) {
    found[i] = cmd.datastream.find(kFields[i].id);
    // The first missing field ends the scan; ids is written only after all four were found, so a
    // failure leaves it untouched.
    if (found[i] == nullptr)
      return failCommand(cmd, LOG_ALERT, name + ": missing " + kFields[i].field,
                         NORVD_ERR_INVALID_ARG);
  }
  ids->hePid = readPid64(found[0]);
  ids->heDeid = readDeid(found[1]);
  ids->aePid = readPid64(found[2]);
  ids->aeDeid = readDeid(found[3]);
  // A null reply is the success signal callers test.
  return NORVCmdReplyPtr();
}

NORVCmdReplyPtr refuseUnlessFromBlade(const NORVCmd& cmd, const std::string& name) {
  if (fromBlade(cmd.socket)) return NORVCmdReplyPtr();
  return failCommand(cmd, LOG_ERR,
                     name + ": refused, " + cmd.socket->peerAddress() +
                         " is not the management address of a blade",
                     NORVD_ERR_INVALID_ARG);
}

std::string hex8(uint32_t value) {
  char text[16];
  // %08x zero-pads, so 0x1f gives "0000001f"; a 32-bit value never needs more than 8 of the 16
  // bytes.
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}
