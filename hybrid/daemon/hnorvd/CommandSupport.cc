#include "hnorvd/CommandSupport.h"

#include <cstdio>
#include <cstdlib>

#include "common/GDSIds.h"
#include "common/Log.h"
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
  return std::strtoull(v->getString(), nullptr, 0);
}

std::vector<uint32_t> collectAeDeids(const GDSDatastream& ds) {
  std::vector<uint32_t> ids;
  for (size_t i = 1; i < ds.size(); ++i)
    if (ds[i]->getId() == NORVD_AE_DEID) ids.push_back(readDeid(ds[i]));
  return ids;
}

bool fromBlade(const Ptr<GDSSocket>& socket) {
  Norv_Topology_Mgr* mgr = daemonTopology();
  if (mgr == nullptr || socket == nullptr) return false;
  const std::string peer = socket->peerAddress();
  for (const Norv_Topology_VornBlade& blade : mgr->blades)
    if (!peer.empty() && blade.mgmt_ip == peer) return true;
  return false;
}

std::string hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}
