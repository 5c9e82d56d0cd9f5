#ifndef NORV_COMMON_GDSSOCKETCLIENT_H
#define NORV_COMMON_GDSSOCKETCLIENT_H

#include "common/GDSSocket.h"

// A connection this process opened. Connected from construction to
// destruction; there is no reconnect. Thread rules as for GDSSocket.
class GDSSocketClient : public GDSSocket {
 public:
  // Connects to `host` (dotted IPv4 address or host name) and `port`
  // (1-65535); throws GDSSocket::Error on any failure.
  GDSSocketClient(const char* host, int port);
  // Closes the descriptor (no shutdown).
  ~GDSSocketClient() override;
};

#endif
