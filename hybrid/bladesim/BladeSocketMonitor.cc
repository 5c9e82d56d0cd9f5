/*
 * Names the accepting thread and makes it joinable so the simulator can join it when stopping;
 * each accepted connection is served by a BladeConnectionServer bound to the simulator.
 */
#include "bladesim/BladeSocketMonitor.h"

#include "bladesim/BladeConnectionServer.h"

BladeSocketMonitor::BladeSocketMonitor(BladeSimulator& sim, const Ptr<GDSSocketServer>& server)
    : GDSSocketMonitor(server), _sim(sim) {
  setName("Accept");
  setJoinable(true);
}

Ptr<GDSSocketConnectionServer> BladeSocketMonitor::createConnectionServer(
    Ptr<GDSSocketConnection>& connection, Ptr<GDSSocketConnectionServerList>& list) {
  return Ptr<GDSSocketConnectionServer>(new BladeConnectionServer(_sim, connection, list));
}
