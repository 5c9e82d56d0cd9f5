#include "common/GDSSocketServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/Log.h"

namespace {
// The system's largest accept queue. A short queue (10 was the historical
// value) overflows when a burst of clients connects while the monitor is
// busy starting threads, and the kernel then resets the overflowing
// connections: clients would see ECONNRESET on their first request.
constexpr int kListenBacklog = SOMAXCONN;
}

GDSSocketServer::GDSSocketServer(const char* host, int port) {
  const uint32_t addr = host ? resolveHost(host) : htonl(INADDR_ANY);
  if (port < 0 || port > 65535) throw Error(EINVAL, "invalid ip port");

  const int fd = openStreamSocket(true);
  int err = callWithAddress(::bind, fd, addr, port);
  if (err == 0 && ::listen(fd, kListenBacklog) != 0) err = errno;
  if (err != 0) {
    ::close(fd);
    throw Error(err, std::strerror(err));
  }
  _descriptor->setFd(fd);
}

GDSSocketServer::~GDSSocketServer() {
  shutdown();
  close();
}

void GDSSocketServer::accept(Ptr<GDSSocketConnection>& out) {
  const int fd = ::accept4(getFd(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    throw Error(err, std::strerror(err));
  }
  out = new GDSSocketConnection(fd);
  if (Log::isEnabled(LOG_DEBUG)) {
    const std::string peer = out->peerAddressPort();
    const std::string local = out->localAddressPort();
    Log::get() << LogLevel(LOG_DEBUG) << "accept(" << out->fdString()
               << "): " << peer << "->" << local << endlog;
  }
}
