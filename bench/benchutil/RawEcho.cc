/*
 * Runs the baseline echo. The server listens on a port the system chooses, and one acceptor thread
 * starts a worker per connection that reads one fixed-size message and writes it back. The client
 * writes its bytes and reads the same count back. The acceptor and the destructor share the
 * descriptor and worker lists under the mutex, and the destructor stops accepting before it stops
 * the workers.
 */
#include "benchutil/RawEcho.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "benchutil/Loopback.h"
#include "common/GDSiovec.h"

namespace norvbench {

namespace {

// Loops over partial reads and EINTR; returns false on an error, or when the peer closes (recv
// returns 0) before n bytes arrived.
bool readExactly(int fd, char* buf, size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, buf, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool writeAll(int fd, const char* buf, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
    ssize_t w = ::send(fd, buf, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

std::string wireBytes(const GDSDatastream& ds) {
  GDSiovec iov(ds, true);
  std::string out;
  for (size_t i = 0; i < iov.count(); ++i) {
    out.append(static_cast<const char*>(iov.entries()[i].iov_base), iov.entries()[i].iov_len);
  }
  return out;
}

RawEchoServer::RawEchoServer(size_t messageSize) : _size(messageSize) {
  _listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (_listen < 0) throw systemError("raw echo server: socket");
  int one = 1;
  setsockopt(_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Port 0 lets the system choose; getsockname then reads the chosen port back.
  struct sockaddr_in sa = loopbackAddress(0);
  socklen_t len = sizeof sa;
  if (::bind(_listen, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(_listen, 64) != 0 ||
      getsockname(_listen, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0) {
    // The error is built before close, so that it carries errno from the call that failed.
    const std::runtime_error e = systemError("raw echo server: listen on 127.0.0.1");
    ::close(_listen);
    throw e;
  }
  _port = ntohs(sa.sin_port);
  _acceptor = std::thread([this] { acceptLoop(); });
}

RawEchoServer::~RawEchoServer() {
  ::shutdown(_listen, SHUT_RDWR);
  _acceptor.join();
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // Shutting a connection down makes its worker's recv return, which ends its loop. Descriptors
    // are closed only after the joins, so no worker uses a closed or reused one.
    for (int fd : _fds) ::shutdown(fd, SHUT_RDWR);
  }
  // The acceptor is gone, so nothing adds workers any more.
  for (auto& t : _workers) t.join();
  for (int fd : _fds) ::close(fd);
  ::close(_listen);
}

void RawEchoServer::acceptLoop() {
  for (;;) {
    int fd = ::accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    noDelay(fd);
    std::lock_guard<std::mutex> lock(_mutex);
    _fds.push_back(fd);
    _workers.emplace_back([this, fd] {
      std::vector<char> buf(_size);
      while (readExactly(fd, buf.data(), _size) && writeAll(fd, buf.data(), _size)) {
      }
    });
  }
}

RawEchoClient::RawEchoClient(int port, const std::string& bytes)
    : _fd(connectLoopback(port)), _bytes(bytes), _buf(bytes.size()) {
  if (_fd < 0) throw systemError("raw echo client: connect to 127.0.0.1:" + std::to_string(port));
  noDelay(_fd);
}

RawEchoClient::~RawEchoClient() { ::close(_fd); }

bool RawEchoClient::request() {
  return writeAll(_fd, _bytes.data(), _bytes.size()) &&
         readExactly(_fd, _buf.data(), _buf.size());
}

}  // namespace norvbench
