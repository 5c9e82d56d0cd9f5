#ifndef NORV_COMMON_GDSSOCKETSERVER_H
#define NORV_COMMON_GDSSOCKETSERVER_H

#include "common/GDSSocket.h"
#include "common/GDSSocketConnection.h"

// A listening socket. Accepts on one thread (the socket monitor); another
// thread may shutdown() it to make a pending accept fail with EINVAL.
class GDSSocketServer : public GDSSocket {
 public:
  // Listens on `host` (null: every local address) and `port` (0-65535, 0
  // lets the system choose); throws GDSSocket::Error on any failure.
  GDSSocketServer(const char* host, int port);
  // Shuts the socket down, then closes it.
  ~GDSSocketServer() override;

  // Replaces `out` with the next accepted connection; throws
  // GDSSocket::Error.
  virtual void accept(Ptr<GDSSocketConnection>& out);
};

#endif
