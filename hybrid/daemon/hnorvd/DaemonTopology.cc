/*
 * An atomic pointer: the release store and acquire load make the manager's setup visible to
 * readers.
 */
#include "hnorvd/DaemonTopology.h"

#include <atomic>

namespace {
std::atomic<Norv_Topology_Mgr*> gTopology{nullptr};
}

Norv_Topology_Mgr* daemonTopology() { return gTopology.load(std::memory_order_acquire); }

void setDaemonTopology(Norv_Topology_Mgr* mgr) {
  gTopology.store(mgr, std::memory_order_release);
}
