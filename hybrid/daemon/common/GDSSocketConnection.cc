/*
 * Wraps an accepted descriptor as a socket; destruction shuts it down before closing it.
 */
#include "common/GDSSocketConnection.h"

GDSSocketConnection::GDSSocketConnection(int fd)
    : GDSSocket(Ptr<SocketDescriptor>(new SocketDescriptor(fd))) {}

GDSSocketConnection::~GDSSocketConnection() {
  shutdown();
  close();
}
