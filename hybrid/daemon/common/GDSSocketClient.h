#ifndef NORV_COMMON_GDSSOCKETCLIENT_H
#define NORV_COMMON_GDSSOCKETCLIENT_H

#include "common/GDSSocket.h"

// A connection this process opened. Connected from construction to
// destruction; there is no reconnect. Thread rules as for GDSSocket.
class GDSSocketClient : public GDSSocket {
 public:
  // Connects to `host` (dotted IPv4 address or host name) and `port`
  // (1-65535); throws GDSSocket::Error on any failure. The connect gives up
  // with ETIMEDOUT after "norvd_receive_timeout" seconds (a powered-off peer
  // would otherwise keep the caller for minutes of SYN retries); a time-out
  // of 0 leaves it to the system.
  GDSSocketClient(const char* host, int port);
  // The same with an explicit connect time-out in seconds (0: the system's)
  // and, when `local_address` is not null, the connection made from that
  // local IPv4 address (a peer that identifies senders by address, as the
  // daemon does for blades, then sees it).
  GDSSocketClient(const char* host, int port, int connect_timeout_s,
                  const char* local_address = nullptr);
  // Closes the descriptor (no shutdown).
  ~GDSSocketClient() override;

 private:
  // connect() that waits at most timeout_s seconds; 0 or the errno.
  static int connectWithin(int fd, uint32_t addr, int port, int timeout_s);
};

#endif
