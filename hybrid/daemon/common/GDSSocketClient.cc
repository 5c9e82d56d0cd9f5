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

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int err = errno;
    throw Error(err, std::strerror(err));
  }
  setSocketOptions(fd, false);
  struct sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
    const int err = errno;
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
