#ifndef NORV_TESTS_HNORVD_USETOPOLOGY_H
#define NORV_TESTS_HNORVD_USETOPOLOGY_H

#include "hnorvd/DaemonTopology.h"

namespace norvtest {

// Makes `mgr` the daemon's topology for the life of the object and puts the
// previous one back afterwards. Used by one test thread.
class UseTopology {
 public:
  explicit UseTopology(Norv_Topology_Mgr* mgr) : _previous(daemonTopology()) {
    setDaemonTopology(mgr);
  }
  ~UseTopology() { setDaemonTopology(_previous); }
  UseTopology(const UseTopology&) = delete;
  UseTopology& operator=(const UseTopology&) = delete;

 private:
  Norv_Topology_Mgr* _previous;
};

}  // namespace norvtest

#endif
