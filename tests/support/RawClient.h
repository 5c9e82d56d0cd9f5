#ifndef NORV_TESTS_SUPPORT_RAWCLIENT_H
#define NORV_TESTS_SUPPORT_RAWCLIENT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace norvtest {

// A plain TCP client on 127.0.0.1 for tests that need exact bytes on the
// wire: split headers, garbage, abrupt resets. Used by one thread.
class RawClient {
 public:
  explicit RawClient(int port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  int fd() const { return _fd; }
  void send(const std::string& bytes);
  // Exactly n bytes; fewer if the peer closes or nothing arrives for 10 s.
  std::string receive(size_t n);
  // True if the peer closes the connection within 10 s (everything it still
  // sends is read and discarded).
  bool waitForClose();
  // Closes normally.
  void close();
  // Closes with a reset instead of a normal end.
  void reset();

 private:
  int _fd;
};

// Header and value bytes of one variable as they appear on the wire.
std::string wireVariable(uint16_t id, const std::string& value, bool last,
                         uint16_t reserved = 0);

}  // namespace norvtest

#endif
