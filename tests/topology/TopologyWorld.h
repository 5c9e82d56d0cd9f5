#ifndef NORV_TESTS_TOPOLOGY_TOPOLOGYWORLD_H
#define NORV_TESTS_TOPOLOGY_TOPOLOGYWORLD_H

#include <memory>
#include <string>

#include "support/TempDir.h"
#include "topology/Norv_Topology_Mgr.h"
#include "topology/TopologyText.h"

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

}  // namespace norvtest

#endif
