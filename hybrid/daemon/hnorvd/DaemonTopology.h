#ifndef NORV_HNORVD_DAEMONTOPOLOGY_H
#define NORV_HNORVD_DAEMONTOPOLOGY_H

class Norv_Topology_Mgr;

// The daemon's one topology manager, which the commands work on. main sets
// it once, before any connection is served, and keeps ownership; tests set
// their own. Reading it is safe from any thread once set.
Norv_Topology_Mgr* daemonTopology();
void setDaemonTopology(Norv_Topology_Mgr* mgr);

#endif
