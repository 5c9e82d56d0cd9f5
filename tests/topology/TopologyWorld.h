#ifndef NORV_TESTS_TOPOLOGY_TOPOLOGYWORLD_H
#define NORV_TESTS_TOPOLOGY_TOPOLOGYWORLD_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"
#include "topology/Norv_Topology_Mgr.h"

namespace norvtest {

// A topology file written into a temporary directory and a manager loaded
// from it. The file must be valid: the manager ends the process otherwise.
class TopologyWorld {
 public:
  explicit TopologyWorld(const std::string& text)
      : _path(_dir.write("topology.config", text)),
        mgr(std::make_unique<Norv_Topology_Mgr>(_path.c_str())) {}

 private:
  TempDir _dir;
  std::string _path;

 public:
  std::unique_ptr<Norv_Topology_Mgr> mgr;
};

// One channel pair of a connection: core, processor, fabric.
struct Channel {
  std::string core;
  std::string omx;
  std::string fabric;
};

// Connection elements for the given pairs. Addresses name their direction:
// from1to2 is "to-<omx>-from-<core>-<fabric>", from2to1 the reverse.
inline std::string connectionsXml(const std::vector<Channel>& channels) {
  std::string xml = "<connections>";
  for (const Channel& c : channels) {
    xml += "<connection endPt1='" + c.core + "' endPt2='" + c.omx +
           "'><forFabric type='" + c.fabric + "'><from1to2 connInfo='to-" +
           c.omx + "-from-" + c.core + "-" + c.fabric +
           "'/><from2to1 connInfo='to-" + c.core + "-from-" + c.omx + "-" +
           c.fabric + "'/></forFabric></connection>";
  }
  return xml + "</connections>";
}

// Every fabric for every (core, processor) pair.
inline std::vector<Channel> allFabrics(
    const std::vector<std::pair<std::string, std::string>>& pairs,
    const std::vector<std::string>& fabrics) {
  std::vector<Channel> out;
  for (const auto& p : pairs)
    for (const std::string& f : fabrics) out.push_back({p.first, p.second, f});
  return out;
}

}  // namespace norvtest

#endif
