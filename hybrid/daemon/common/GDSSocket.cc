/*
 * Frames GDS variables over a TCP/IPv4 socket. Outgoing datastreams go out as one gather write, or
 * variable by variable when the kernel refuses that many entries. Incoming bytes pass through a
 * per-object receive buffer, from which 8-byte headers are parsed and values are read into growing
 * heap blocks. Each receive is charged against a Budget of variables and bytes. A breached limit,
 * a mid-value time-out or a failed allocation shuts the connection down, because the stream
 * position is lost. Time-outs come from SO_RCVTIMEO for the first wait, and from a monotonic
 * deadline polled before every recv while recvDatastreamWithin runs.
 */
#include "common/GDSSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/GDSIds.h"
#include "common/GDSiovec.h"
#include "common/IovecCursor.h"
#include "common/Log.h"
#include "common/MonotonicClock.h"
#include "common/Norv_Properties.h"

namespace {

// A 32-bit word holding the flag and the length, then two 16-bit fields, ID and reserved, as
// recvVarCharged decodes them.
constexpr size_t kHeaderSize = 8;

std::string errnoText(int err) { return std::strerror(err); }

// memcpy is used because _rbegin gives no alignment for the header; ntohl turns the big-endian
// wire order into host order.
uint32_t readWord(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return ntohl(w);
}

uint16_t readHalf(const char* p) {
  uint16_t h;
  std::memcpy(&h, p, 2);
  return ntohs(h);
}

// Writes the whole gather list, resuming after interrupted and partial
// writes. 0 on success or the errno; `sentAny` tells whether bytes went out
// before a failure.
int gatherWrite(int fd, struct iovec* iov, size_t count, bool* sentAny) {
  *sentAny = false;
  // Each sendmsg may take only part of the list; advanceIovec moves past the w bytes sent, so the
  // next round starts where the kernel stopped.
  while (count > 0) {
    struct msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    // A peer that has gone must not kill a process that did not block
    // SIGPIPE.
    ssize_t w = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Only a send time-out makes a blocking socket give up this way.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return ETIMEDOUT;
      // Any other error goes back as is, including EMSGSIZE when the list has more entries than
      // one call accepts; sendDatastream checks for that together with sentAny.
      return errno;
    }
    *sentAny = *sentAny || w > 0;
    advanceIovec(iov, count, static_cast<size_t>(w));
  }
  return 0;
}

// 0 or the errno of the failing send.
int sendAll(int fd, const char* data, size_t n) {
  // The same resume rules as gatherWrite, for one flat buffer; sendVar calls it once for the
  // header and once for the value.
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return ETIMEDOUT;
      return errno;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

enum class NamePart { kAddressPort, kAddress, kPort };

std::string socketName(int fd, bool peer, NamePart part) {
  if (fd < 0) return std::string();
  struct sockaddr_in sa;
  socklen_t len = sizeof sa;
  std::memset(&sa, 0, sizeof sa);
  int rc = peer ? getpeername(fd, reinterpret_cast<struct sockaddr*>(&sa), &len)
                : getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len);
  if (rc != 0 || sa.sin_family != AF_INET) return std::string();
  char addr[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &sa.sin_addr, addr, sizeof addr);
  // Room for the address plus ':' and up to five port digits.
  char text[INET_ADDRSTRLEN + 16];
  const int port = ntohs(sa.sin_port);
  switch (part) {
    case NamePart::kAddressPort:
      std::snprintf(text, sizeof text, "%s:%d", addr, port);
      break;
    case NamePart::kAddress:
      std::snprintf(text, sizeof text, "%s", addr);
      break;
    case NamePart::kPort:
      std::snprintf(text, sizeof text, "%d", port);
      break;
  }
  return text;
}

}  // namespace

uint32_t GDSSocket::maxValueLength() {
  // A setting of 0 or less selects the default; a positive one below kAlwaysAcceptedValueLength is
  // raised to it, e.g. 1000 gives 65536.
  const int configured = norvProperties().getInt("gds_max_value_length");
  if (configured <= 0) return kDefaultMaxValueLength;
  return std::max(static_cast<uint32_t>(configured), kAlwaysAcceptedValueLength);
}

uint32_t GDSSocket::maxDatastreamVariables() {
  // A setting of 0 or less selects the default; any positive setting is used as it is, with no
  // lower bound.
  const int configured = norvProperties().getInt("gds_max_datastream_variables");
  return configured <= 0 ? kDefaultMaxDatastreamVariables : static_cast<uint32_t>(configured);
}

uint32_t GDSSocket::maxDatastreamBytes() {
  const int configured = norvProperties().getInt("gds_max_datastream_bytes");
  return configured <= 0 ? kDefaultMaxDatastreamBytes : static_cast<uint32_t>(configured);
}

// The descriptor holds -1 until a subclass sets one, so until then receiving throws EBADF and the
// name lookups return empty strings.
GDSSocket::GDSSocket() : _descriptor(new SocketDescriptor(-1)) {}

GDSSocket::GDSSocket(const Ptr<SocketDescriptor>& descriptor)
    : _descriptor(descriptor) {}

GDSSocket::~GDSSocket() = default;

// --- Sending -----------------------------------------------------------------

void GDSSocket::sendVar(const Ptr<GDSVariable>& v, bool last) {
  if (v.isNull()) throw Error(EINVAL, "GDSVarPtr is NULL");
  // Header and value go out in two send calls; a zero-length value sends only the header.
  uint8_t header[kHeaderSize];
  GDSiovec::encodeHeader(header, v->getLength(), v->getId(), v->getReserved(),
                         last);
  const int fd = getFd();
  int err = sendAll(fd, reinterpret_cast<const char*>(header), sizeof header);
  if (err == 0 && v->getLength() > 0) {
    err = sendAll(fd, v->getData(), v->getLength());
  }
  if (err != 0) {
    Log::get() << LogLevel(LOG_ERR) << "send(" << fdString() << ") "
               << errnoText(err) << endlog;
    // Shuts the socket down only for a time-out, since the peer is then left mid-variable.
    endAfterFailedSend(err);
    throw Error(err, errnoText(err));
  }
}

void GDSSocket::endAfterFailedSend(int err) {
  // Only ETIMEDOUT, a send that hit SO_SNDTIMEO, shuts the socket down; other errnos leave it as
  // it is.
  if (err != ETIMEDOUT) return;
  const int fd = getFd();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void GDSSocket::setSendTimeout(int seconds) {
  struct timeval tv;
  // A negative value becomes 0, which SO_SNDTIMEO takes as no bound.
  tv.tv_sec = seconds > 0 ? seconds : 0;
  tv.tv_usec = 0;
  setsockopt(getFd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void GDSSocket::traceSend(const GDSDatastream& ds) {
  // Checked first, so the address lookups and the formatting of ds cost nothing while debug
  // logging is off.
  if (!Log::isEnabled(LOG_DEBUG)) return;
  // The ends are read before the message starts: nothing may block or log
  // while the log lock is held.
  const std::string ends = traceEnds(false);
  Log::get() << LogLevel(LOG_DEBUG) << "send(" << fdString() << "): " << ends << " "
             << ds << endlog;
}

void GDSSocket::sendDatastream(const GDSDatastream& ds, bool last) {
  traceSend(ds);
  GDSiovec iov(ds, last);
  bool sentAny = false;
  const int err = gatherWrite(getFd(), iov.entries(), iov.count(), &sentAny);
  if (err == 0) return;
  // Falling back is sound only when nothing was written, or the peer would see bytes twice. With 5
  // variables the loop sets last only on the fifth (i + 1 == 5).
  if (err == EMSGSIZE && !sentAny) {
    // More gather entries than one call takes: one variable at a time.
    for (size_t i = 0; i < ds.size(); ++i) {
      sendVar(ds[i], last && i + 1 == ds.size());
    }
    return;
  }
  Log::get() << LogLevel(LOG_ERR) << "send(" << fdString() << ") failed: "
             << errnoText(err) << endlog;
  endAfterFailedSend(err);
  throw Error(err, errnoText(err));
}

int GDSSocket::sendDatastreamRc(const GDSDatastream& ds, bool last) {
  traceSend(ds);
  GDSiovec iov(ds, last);
  bool sentAny = false;
  const int err = gatherWrite(getFd(), iov.entries(), iov.count(), &sentAny);
  // The same gather write as sendDatastream, but every error, EMSGSIZE included, is logged and
  // returned rather than thrown.
  if (err != 0) {
    Log::get() << LogLevel(LOG_ERR) << "send(" << fdString() << ") "
               << errnoText(err) << endlog;
    endAfterFailedSend(err);
  }
  return err;
}

int GDSSocket::sendVarRc(const Ptr<GDSVariable>& v, bool last) {
  try {
    sendVar(v, last);
  } catch (const Error& e) {
    return e.getErrno();
  }
  return 0;
}

// --- Receiving ---------------------------------------------------------------

void GDSSocket::applyReceiveTimeout(int timeout_s) {
  // _receiveTimeout caches the value last set, so a repeated time-out skips setsockopt. A failed
  // setsockopt leaves the cache unchanged, so the next call tries again. Only positive values
  // arrive here, so the option is never cleared. Later blocking reads that see it fire retry in
  // fillBuffer and readSome.
  if (timeout_s == _receiveTimeout) return;
  struct timeval tv;
  tv.tv_sec = timeout_s;
  tv.tv_usec = 0;
  if (setsockopt(getFd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0) {
    _receiveTimeout = timeout_s;
  }
}

void GDSSocket::waitForDeadline() {
  // With no deadline the recv blocks as usual. Otherwise poll waits at most the time left: a
  // deadline 5000 ms ahead with 1200 ms elapsed polls for 3800 ms. A poll that returns 0 loops,
  // and the next check throws.
  if (_deadlineMs == 0) return;
  for (;;) {
    const int64_t left = _deadlineMs - monotonicMs();
    if (left <= 0) throw Error(ETIMEDOUT, errnoText(ETIMEDOUT));
    struct pollfd p;
    p.fd = getFd();
    p.events = POLLIN;
    p.revents = 0;
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
    if (rc > 0) return;  // data, end of file or an error: the read tells
    // A poll failure other than EINTR returns and leaves the recv to report the error.
    if (rc < 0 && errno != EINTR) return;
  }
}

// Waiting for the first byte with a receive time-out on the socket is the
// same as polling for it and then reading without blocking, in one call.
void GDSSocket::fillBuffer(bool mayTimeOut, int timeout_s) {
  // Allocated on first use, so a socket that never receives holds no buffer.
  if (!_rbuf) _rbuf.reset(new char[kReceiveBufferSize]);
  // Unconsumed bytes move to the front so the recv gets all the free space after them; _rbegin
  // 6000 and _rend 6005 leave 5 bytes at 0 and 8187 bytes free.
  if (_rbegin > 0) {
    std::memmove(_rbuf.get(), _rbuf.get() + _rbegin, _rend - _rbegin);
    _rend -= _rbegin;
    _rbegin = 0;
  }
  const int fd = getFd();
  if (mayTimeOut) applyReceiveTimeout(timeout_s);
  for (;;) {
    waitForDeadline();
    ssize_t n = ::recv(fd, _rbuf.get() + _rend, kReceiveBufferSize - _rend, 0);
    if (n > 0) {
      _rend += static_cast<size_t>(n);
      return;
    }
    // A read of 0 is the peer's end of stream, reported as ESPIPE, one of the codes meaning the
    // peer has gone.
    if (n == 0) throw Error(ESPIPE, errnoText(ESPIPE));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A time-out set for an earlier wait does not end a blocking read.
      if (mayTimeOut) throw Error(ETIMEDOUT, errnoText(ETIMEDOUT));
      continue;
    }
    const int err = errno;
    throw Error(err, errnoText(err));
  }
}

// readValue calls this to bypass the buffer. EAGAIN from a lingering SO_RCVTIMEO is retried, since
// only the first read of a variable may time out.
size_t GDSSocket::readSome(char* dest, size_t n) {
  const int fd = getFd();
  for (;;) {
    waitForDeadline();
    ssize_t r = ::recv(fd, dest, n, 0);
    if (r > 0) return static_cast<size_t>(r);
    if (r == 0) throw Error(ESPIPE, errnoText(ESPIPE));
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    const int err = errno;
    throw Error(err, errnoText(err));
  }
}

void GDSSocket::abandonStream(int err, const std::string& message) {
  // The value's bytes are still on their way: the next header could not be
  // found, so nothing more may be read or written on this connection.
  _rbegin = _rend = 0;
  const int fd = getFd();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  throw Error(err, message);
}

GDSVariable::Buffer GDSSocket::readValue(uint32_t length) {
  // The buffer follows the bytes that have really arrived, doubling from a
  // small start, so a peer that announces a large value and then idles
  // pins little memory. Large blocks grow by remapping, not copying.
  constexpr size_t kFirstCapacity = 64 * 1024;
  GDSVariable::Buffer value;
  size_t capacity = 0;  // value bytes the buffer holds, plus the NUL guard
  size_t received = 0;
  while (received < length) {
    if (received == capacity) {
      // Capacity starts at 64 KiB, doubles, and is capped at length. A 200000-byte value grows to
      // 65536, then 131072, then 200000. A length of 0 skips the loop and returns an empty Buffer
      // without allocating.
      const size_t want = std::min<size_t>(length, std::max(kFirstCapacity, 2 * capacity));
      // One byte more than capacity is requested; realloc keeps the bytes already received.
      char* grown = static_cast<char*>(std::realloc(value.get(), want + 1));
      if (grown == nullptr) throw std::bad_alloc();
      // release before reset, because realloc may already have freed or moved the old block and
      // the Buffer must not free it again.
      value.release();
      value.reset(grown);
      capacity = want;
    }
    char* dest = value.get() + received;
    const size_t room = capacity - received;
    // Buffered bytes are used first. With none left, a room of at least 8192 (e.g. 100000) is read
    // straight into the value. A smaller room goes through the buffer, so the next header can
    // arrive in the same recv.
    if (_rend > _rbegin) {
      const size_t take = std::min(room, _rend - _rbegin);
      std::memcpy(dest, _rbuf.get() + _rbegin, take);
      _rbegin += take;
      received += take;
    } else if (room >= kReceiveBufferSize) {
      received += readSome(dest, room);
    } else {
      // The call passes false, so it blocks: a value in progress never uses the receive time-out.
      fillBuffer(false, 0);
    }
  }
  return value;
}

bool GDSSocket::recvVar(Ptr<GDSVariable>& out, int timeout_s) {
  // A single variable gets a fresh budget, so only its own length can exhaust it.
  Budget budget{maxDatastreamVariables(), maxDatastreamBytes()};
  return recvVarCharged(out, timeout_s, budget);
}

bool GDSSocket::recvVarCharged(Ptr<GDSVariable>& out, int timeout_s, Budget& budget) {
  if (getFd() < 0) throw Error(EBADF, errnoText(EBADF));
  bool firstRead = true;
  // Reads until a whole header is buffered. Only the first read may time out, and only with an
  // empty buffer and a positive timeout_s. A header split across packets is awaited without limit,
  // or until the deadline.
  while (_rend - _rbegin < kHeaderSize) {
    fillBuffer(firstRead && timeout_s > 0 && _rend == _rbegin, timeout_s);
    firstRead = false;
  }
  const char* h = _rbuf.get() + _rbegin;
  const uint32_t word0 = readWord(h);
  // The flag bit is tested on the raw word, before kLengthMask strips it from the length.
  const bool flag = (word0 & 0x80000000u) != 0;
  const uint32_t length = word0 & GDSVariable::kLengthMask;
  const uint16_t id = readHalf(h + 4);
  const uint16_t reserved = readHalf(h + 6);
  _rbegin += kHeaderSize;

  // Lengths up to kAlwaysAcceptedValueLength skip the configuration lookup.
  if (length > kAlwaysAcceptedValueLength) {
    const uint32_t limit = maxValueLength();
    if (length > limit) {
      abandonStream(EMSGSIZE, "recv(" + fdString() + "): " + peerAddressPort() +
                                  " announced a " + std::to_string(length) +
                                  "-byte value for " + gdsIdName(id) +
                                  ", above the limit of " +
                                  std::to_string(limit) + " bytes");
    }
  }
  // Checked before any value byte is read, so a refused variable costs no allocation; with the
  // defaults the 65537th header of a datastream ends the connection.
  if (budget.variables == 0) {
    abandonStream(EMSGSIZE, "recv(" + fdString() + "): " + peerAddressPort() +
                                " sent a datastream of more than " +
                                std::to_string(maxDatastreamVariables()) + " variables");
  }
  // Computed in 64 bits so a length near 2^31 plus the overhead cannot wrap; a 1000-byte value
  // costs 1096. Since cost is at most budget.bytes, the 32-bit subtraction below fits.
  const uint64_t cost = static_cast<uint64_t>(length) + kVariableOverhead;
  if (cost > budget.bytes) {
    abandonStream(EMSGSIZE, "recv(" + fdString() + "): " + peerAddressPort() +
                                " sent a datastream of more than " +
                                std::to_string(maxDatastreamBytes()) + " bytes");
  }
  budget.variables -= 1;
  budget.bytes -= static_cast<uint32_t>(cost);

  GDSVariable::Buffer value;
  try {
    value = readValue(length);
    out = GDSVariable::adoptReceived(length, id, reserved, std::move(value));
  } catch (const std::bad_alloc&) {
    abandonStream(ENOMEM, "recv(" + fdString() + "): cannot allocate " +
                              std::to_string(length) + " bytes for a value of " +
                              gdsIdName(id));
  } catch (const Error& e) {
    // Part of the value may be consumed: the stream cannot be followed.
    if (e.getErrno() == ETIMEDOUT) abandonStream(ETIMEDOUT, e.what());
    throw;
  }
  // The flag is returned only after the variable is built, so a caller stops exactly at the end of
  // a datastream.
  return flag;
}

bool GDSSocket::recvDatastream(GDSDatastream& out, int timeout_s) {
  // One budget spans every variable of the datastream.
  Budget budget{maxDatastreamVariables(), maxDatastreamBytes()};
  int timeout = timeout_s;
  bool started = false;
  for (;;) {
    Ptr<GDSVariable> v;
    bool flag;
    try {
      flag = recvVarCharged(v, timeout, budget);
    } catch (const Error& e) {
      // Only the wait for a datastream's first byte may time out quietly;
      // after that, the rest of it would be read as the next datastream.
      if (started && e.getErrno() == ETIMEDOUT) abandonStream(ETIMEDOUT, e.what());
      throw;
    }
    started = true;
    // After the first variable, timeout 0 makes later headers wait without limit, apart from a
    // deadline.
    timeout = 0;
    // out is appended to, never cleared. On an exception, the variables already appended stay in
    // it.
    out.push_back(v);
    if (flag) break;
  }
  if (Log::isEnabled(LOG_DEBUG)) {
    const std::string ends = traceEnds(true);
    Log::get() << LogLevel(LOG_DEBUG) << "recv(" << fdString() << "): " << ends
               << " " << out << endlog;
  }
  return true;
}

bool GDSSocket::recvDatastreamWithin(GDSDatastream& out, int timeout_s) {
  // A timeout of 0 or less receives with no time limit at all.
  if (timeout_s <= 0) return recvDatastream(out, 0);
  struct ClearDeadline {
    int64_t& deadline;
    ~ClearDeadline() { deadline = 0; }
  } clear{_deadlineMs};
  // A 10 s limit sets the deadline to now + 10000 ms, which the guard above clears on every exit,
  // normal or thrown; the same seconds still serve as SO_RCVTIMEO for the first wait.
  _deadlineMs = monotonicMs() + static_cast<int64_t>(timeout_s) * 1000;
  return recvDatastream(out, timeout_s);
}

int GDSSocket::recvVarRc(Ptr<GDSVariable>& out, bool* last, int timeout_s) {
  try {
    *last = recvVar(out, timeout_s);
  } catch (const Error& e) {
    return e.getErrno();
  }
  return 0;
}

int GDSSocket::recvDatastreamRc(GDSDatastream& out, int timeout_s) {
  for (;;) {
    try {
      // An Error carrying EINTR restarts the whole receive, with out as it stands.
      recvDatastream(out, timeout_s);
      return 0;
    } catch (const Error& e) {
      // Disconnect codes are logged at info level, a time-out not at all, and anything else as an
      // error.
      switch (e.getErrno()) {
        case EINTR:
          continue;
        case EBADF:
        case ESPIPE:
        case EPIPE:
        case ECONNRESET:
          Log::get() << LogLevel(LOG_INFO) << "client disconnected" << endlog;
          return e.getErrno();
        case ETIMEDOUT:
          return ETIMEDOUT;
        default:
          Log::get() << LogLevel(LOG_ERR) << "rcv_gds: " << e.what()
                     << ", errno=" << e.getErrno() << endlog;
          return e.getErrno();
      }
    }
  }
}

// --- Other operations --------------------------------------------------------

std::string GDSSocket::peerAddressPort() {
  return socketName(getFd(), true, NamePart::kAddressPort);
}
std::string GDSSocket::peerAddress() {
  return socketName(getFd(), true, NamePart::kAddress);
}
std::string GDSSocket::peerPort() {
  return socketName(getFd(), true, NamePart::kPort);
}
std::string GDSSocket::localAddressPort() {
  return socketName(getFd(), false, NamePart::kAddressPort);
}
std::string GDSSocket::localAddress() {
  return socketName(getFd(), false, NamePart::kAddress);
}
std::string GDSSocket::localPort() {
  return socketName(getFd(), false, NamePart::kPort);
}

std::string GDSSocket::fdString() {
  char text[32];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(getFd()));
  return text;
}

// peerFirst draws the arrow for received data, peer to local; otherwise local to peer for sent
// data.
std::string GDSSocket::traceEnds(bool peerFirst) {
  return peerFirst ? peerAddressPort() + "->" + localAddressPort()
                   : localAddressPort() + "->" + peerAddressPort();
}

bool GDSSocket::waitReadable(int seconds) {
  // Buffered unconsumed bytes count as readable even when the socket has none.
  if (_rend > _rbegin) return true;  // already received
  struct pollfd p;
  p.fd = getFd();
  p.events = POLLIN | POLLERR | POLLHUP | POLLNVAL;
  p.revents = 0;
  // seconds 3 gives 3000 ms, and large values clamp to INT_MAX. A negative value gives a negative
  // poll timeout, which waits without limit.
  const long ms = static_cast<long>(seconds) * 1000L;
  const int timeout = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  int rc;
  do {
    rc = ::poll(&p, 1, timeout);
  } while (rc < 0 && errno == EINTR);
  // A poll failure other than EINTR also returns true, leaving the error to the next read.
  return rc != 0;
}

void GDSSocket::shutdown() {
  const int fd = getFd();
  if (fd < 0) return;
  if (Log::isEnabled(LOG_DEBUG)) {
    const std::string ends = traceEnds(false);
    Log::get() << LogLevel(LOG_DEBUG) << "shutdown(" << fd << "): " << ends
               << endlog;
  }
  ::shutdown(fd, SHUT_RDWR);
}

void GDSSocket::close() {
  _descriptor->close();
  // Unconsumed bytes are dropped; the buffer block itself is kept.
  _rbegin = _rend = 0;
}

// Returns ::dup2's result: target_fd, or -1 with errno set.
int GDSSocket::dup2(int target_fd) { return ::dup2(getFd(), target_fd); }

// --- Set-up helpers ----------------------------------------------------------

void GDSSocket::setSocketOptions(int fd, bool listening) {
  // With these keep-alive values, an idle connection to a silent peer is given up after about 60 +
  // 6 * 10 = 120 seconds.
  const int one = 1, idle = 60, interval = 10, count = 6;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  if (listening) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

int GDSSocket::openStreamSocket(bool listening) {
  // SOCK_CLOEXEC keeps the socket out of programs started with exec.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int err = errno;
    throw Error(err, std::strerror(err));
  }
  setSocketOptions(fd, listening);
  return fd;
}

int GDSSocket::callWithAddress(int (*call)(int, const struct sockaddr*, socklen_t), int fd,
                               uint32_t addr, int port) {
  struct sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  // addr must already be in network order, as resolveHost returns it; only the port is converted
  // here.
  sa.sin_addr.s_addr = addr;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return call(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0 ? 0 : errno;
}

int GDSSocket::resolverErrno(int herr) {
  // The resolver's codes overlap errno values (a temporary failure would
  // read as "look again"), so callers get an errno that means what happened.
  switch (herr) {
    case TRY_AGAIN:
      return EAGAIN;
    case NO_RECOVERY:
      return EIO;
    case HOST_NOT_FOUND:
    case NO_DATA:
    default:
      return EHOSTUNREACH;
  }
}

uint32_t GDSSocket::resolveHost(const char* host) {
  struct in_addr addr;
  // A dotted address skips the resolver.
  if (inet_pton(AF_INET, host, &addr) == 1) return addr.s_addr;

  struct hostent entry;
  struct hostent* result = nullptr;
  int herr = 0;
  std::vector<char> buf(1024);
  int rc;
  // Retried with the buffer doubled while it reports ERANGE: 1024, 2048, 4096 bytes and so on.
  while ((rc = gethostbyname_r(host, &entry, buf.data(), buf.size(), &result,
                               &herr)) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  if (rc != 0 || result == nullptr || result->h_addrtype != AF_INET ||
      result->h_addr_list[0] == nullptr) {
    // A missing, non-IPv4 or address-less result counts as failure; herr 0 then becomes
    // HOST_NOT_FOUND, which maps to EHOSTUNREACH.
    if (herr == 0) herr = HOST_NOT_FOUND;
    std::fprintf(stderr, "gethostbyname: %s\n", hstrerror(herr));
    throw Error(resolverErrno(herr), hstrerror(herr));
  }
  // Only the host's first address is used.
  std::memcpy(&addr, result->h_addr_list[0], sizeof addr);
  return addr.s_addr;
}
