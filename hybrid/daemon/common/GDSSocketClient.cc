#include "common/GDSSocketClient.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/Log.h"

GDSSocketClient::GDSSocketClient(const char* host, int port) {
  const uint32_t addr = resolveHost(host);
  if (port < 1 || port > 65535) throw Error(EINVAL, "invalid ip port");

  const int fd = openStreamSocket(false);
  if (const int err = callWithAddress(::connect, fd, addr, port)) {
    ::close(fd);
    throw Error(err, std::strerror(err));
  }
  _descriptor->setFd(fd);
  if (Log::isEnabled(LOG_DEBUG)) {
    const std::string local = localAddressPort();
    const std::string peer = peerAddressPort();
    Log::get() << LogLevel(LOG_DEBUG) << "connect(" << fd << "): " << local
               << "->" << peer << endlog;
  }
}

GDSSocketClient::~GDSSocketClient() { close(); }
