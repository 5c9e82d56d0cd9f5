#include "topology/Norv_Topology_Mgr.h"

Norv_Topology_Mgr::TopologyMonitor::~TopologyMonitor() {
  // run() reads the manager through `mgr`: the thread must be gone before
  // this object is.
  stop(THREAD_JOIN);
}

// The blade pings are not written yet: until they are, the thread ends at
// once and every blade keeps the online state it was loaded with.
int Norv_Topology_Mgr::TopologyMonitor::run() { return 0; }
