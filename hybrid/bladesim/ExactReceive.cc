/*
 * Reads one datastream straight from the descriptor, polling before each recv so the whole answer
 * shares one deadline. Each variable is an 8-byte header (a network-order word whose top bit marks
 * the last variable and whose low 31 bits give the value length, then a 16-bit id) followed by
 * that many value bytes.
 */
#include "bladesim/ExactReceive.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/MonotonicClock.h"

namespace {

// Reads exactly n bytes before the deadline; false with `error` set.
bool readExactly(int fd, char* dest, size_t n, int64_t deadlineMs, std::string* error) {
  while (n > 0) {
    const int64_t left = deadlineMs - monotonicMs();
    // The deadline covers the whole datastream, so time spent on earlier variables shortens the
    // wait for later ones.
    if (left <= 0) {
      *error = "no complete answer in time";
      return false;
    }
    struct pollfd p;
    p.fd = fd;
    p.events = POLLIN;
    p.revents = 0;
    const int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) {
      *error = std::string("poll: ") + std::strerror(errno);
      return false;
    }
    // A poll timeout loops back to the deadline check above, which ends the read.
    if (rc == 0) continue;
    // Asks for at most the bytes still missing, so nothing past this datastream is taken off the
    // socket.
    const ssize_t got = ::recv(fd, dest, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = std::string("recv: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) {
      *error = "connection closed before the answer was complete";
      return false;
    }
    dest += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

bool receiveDatastreamExactly(int fd, int timeout_s, size_t maxValue, GDSDatastream& out,
                              std::string* error) {
  const int64_t deadline = monotonicMs() + static_cast<int64_t>(timeout_s) * 1000;
  for (;;) {
    unsigned char header[8];
    if (!readExactly(fd, reinterpret_cast<char*>(header), sizeof header, deadline, error))
      return false;
    uint32_t word;
    uint16_t id;
    std::memcpy(&word, header, 4);
    std::memcpy(&id, header + 4, 2);
    word = ntohl(word);
    id = ntohs(id);
    // For example, a word of 0x80000005 is the last variable, with a 5-byte value.
    const bool last = (word & 0x80000000u) != 0;
    const uint32_t length = word & 0x7FFFFFFFu;
    // Checked before the buffer is allocated, so an oversized length never reaches the vector.
    if (length > maxValue) {
      *error = "answer holds a value of " + std::to_string(length) + " bytes";
      return false;
    }
    std::vector<char> value(length);
    if (length > 0 && !readExactly(fd, value.data(), length, deadline, error)) return false;
    out.push_back(new GDSVariable(length, id, length > 0 ? value.data() : nullptr));
    if (last) return true;
  }
}
