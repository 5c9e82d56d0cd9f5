/*
 * Makes the socket monitor serve each accepted connection with its own FESocketConnectionServer.
 */
#include "hnorvd/FESocketMonitor.h"

#include "hnorvd/FESocketConnectionServer.h"

Ptr<GDSSocketConnectionServer> FESocketMonitor::createConnectionServer(
    Ptr<GDSSocketConnection>& connection, Ptr<GDSSocketConnectionServerList>& list) {
  return Ptr<GDSSocketConnectionServer>(new FESocketConnectionServer(connection, list));
}
