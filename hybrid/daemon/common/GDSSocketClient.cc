/*
 * Opens an outgoing TCP/IPv4 connection. The peer and any local address are resolved first. Then a
 * socket is created, bound when a local address is given, and connected with a bounded wait before
 * its descriptor is stored in the inherited SocketDescriptor. Every failure after the socket
 * exists closes it before throwing, so a failed construction holds no descriptor. connectWithin
 * makes the socket non-blocking only for a timed connect and polls for writability until the
 * deadline.
 */
#include "common/GDSSocketClient.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "common/Log.h"
#include "common/MonotonicClock.h"
#include "common/Norv_Properties.h"

GDSSocketClient::GDSSocketClient(const char* host, int port)
    : GDSSocketClient(host, port, norvProperties().getInt("norvd_receive_timeout")) {}

GDSSocketClient::GDSSocketClient(const char* host, int port, int connect_timeout_s,
                                 const char* local_address) {
  const uint32_t addr = resolveHost(host);
  // The host is resolved before the port is checked, so a bad host is reported first.
  if (port < 1 || port > 65535) throw Error(EINVAL, "invalid ip port");
  const uint32_t local = local_address != nullptr ? resolveHost(local_address) : 0;

  const int fd = openStreamSocket(false);
  if (local_address != nullptr) {
    // Port 0 lets the system pick the local port; only the address is fixed.
    if (const int err = callWithAddress(::bind, fd, local, 0)) {
      ::close(fd);
      throw Error(err, std::strerror(err));
    }
  }
  if (const int err = connectWithin(fd, addr, port, connect_timeout_s)) {
    ::close(fd);
    throw Error(err, std::strerror(err));
  }
  // Stored only after a successful connect; until then the base constructor's -1 remains.
  _descriptor->setFd(fd);
  if (Log::isEnabled(LOG_DEBUG)) {
    const std::string local = localAddressPort();
    const std::string peer = peerAddressPort();
    Log::get() << LogLevel(LOG_DEBUG) << "connect(" << fd << "): " << local
               << "->" << peer << endlog;
  }
}

GDSSocketClient::~GDSSocketClient() { close(); }

int GDSSocketClient::connectWithin(int fd, uint32_t addr, int port, int timeout_s) {
  if (timeout_s <= 0) return callWithAddress(::connect, fd, addr, port);

  const int flags = fcntl(fd, F_GETFL);
  // The original flags are kept so blocking mode can be restored afterwards.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  int err = callWithAddress(::connect, fd, addr, port);
  // EINPROGRESS is the normal start of a non-blocking connect; any other result, 0 included, skips
  // the wait.
  if (err == EINPROGRESS || err == EINTR) {
    const int64_t deadline = monotonicMs() + static_cast<int64_t>(timeout_s) * 1000;
    for (;;) {
      const int64_t left = deadline - monotonicMs();
      if (left <= 0) {
        err = ETIMEDOUT;
        break;
      }
      struct pollfd p;
      p.fd = fd;
      p.events = POLLOUT;
      p.revents = 0;
      const int rc = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) {
        err = errno;
        break;
      }
      if (rc == 0) continue;  // the loop's clock check ends it
      socklen_t len = sizeof err;
      // Once writable, SO_ERROR gives the connect's outcome: 0 when connected, or the failure's
      // errno such as ECONNREFUSED.
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      break;
    }
  }
  // Back to blocking mode: every later operation expects it.
  if (err == 0 && fcntl(fd, F_SETFL, flags) != 0) err = errno;
  // On failure the socket stays non-blocking; the constructor closes it.
  return err;
}
