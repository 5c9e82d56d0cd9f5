/*
 * Drives a raw loopback TCP connection for tests and builds the wire form of one variable. Every
 * read first waits in readable(), so receive() and waitForClose() give up after 10 s of silence
 * instead of blocking.
 */
#include "support/RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace norvtest {

namespace {
constexpr int kWaitMs = 10000;

bool readable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  // A timeout and an error both count as not readable.
  return ::poll(&p, 1, kWaitMs) > 0;
}
}  // namespace

RawClient::RawClient(int port) {
  _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (_fd < 0 ||
      ::connect(_fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
    throw std::runtime_error(std::string("RawClient connect: ") +
                             std::strerror(errno));
  }
}

RawClient::~RawClient() { close(); }

void RawClient::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::send(_fd, bytes.data() + done, bytes.size() - done,
                       MSG_NOSIGNAL);
    if (w <= 0) throw std::runtime_error("RawClient send failed");
    done += static_cast<size_t>(w);
  }
}

std::string RawClient::receive(size_t n) {
  std::string out;
  char buf[4096];
  while (out.size() < n && readable(_fd)) {
    // Never asks for more than is still missing, so bytes beyond n stay in the socket.
    ssize_t r = ::recv(_fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

bool RawClient::waitForClose() {
  char buf[4096];
  while (readable(_fd)) {
    ssize_t r = ::recv(_fd, buf, sizeof buf, 0);
    if (r == 0) return true;
    // A reset from the peer also counts as the connection closing.
    if (r < 0) return errno == ECONNRESET;
  }
  return false;
}

void RawClient::close() {
  if (_fd >= 0) ::close(_fd);
  _fd = -1;
}

void RawClient::reset() {
  // Linger on with zero time makes close() send a reset and drop any unsent data.
  struct linger l = {1, 0};
  setsockopt(_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close();
}

std::string wireVariable(uint16_t id, const std::string& value, bool last,
                         uint16_t reserved) {
  uint32_t word0 = static_cast<uint32_t>(value.size());
  // The length takes the low 31 bits and the top bit marks the last variable, all big-endian. For
  // example, id 7, value "abc" and last give 80 00 00 03 00 07 00 00 followed by "abc".
  if (last) word0 |= 0x80000000u;
  std::string out;
  out.push_back(static_cast<char>(word0 >> 24));
  out.push_back(static_cast<char>(word0 >> 16));
  out.push_back(static_cast<char>(word0 >> 8));
  out.push_back(static_cast<char>(word0));
  out.push_back(static_cast<char>(id >> 8));
  out.push_back(static_cast<char>(id));
  out.push_back(static_cast<char>(reserved >> 8));
  out.push_back(static_cast<char>(reserved));
  return out + value;
}

}  // namespace norvtest
