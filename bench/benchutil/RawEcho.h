#ifndef NORV_BENCH_BENCHUTIL_RAWECHO_H
#define NORV_BENCH_BENCHUTIL_RAWECHO_H

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/GDSDatastream.h"

// The baseline the benchmarks compare against: request/reply round trips of
// fixed-size messages over plain blocking loopback sockets, with nothing of
// ours on the path.
namespace norvbench {

// The bytes `ds` puts on the wire as the last datastream of a message.
std::string wireBytes(const GDSDatastream& ds);

// Echo server on 127.0.0.1 with a port chosen by the system: one thread per
// connection reading exactly one message's bytes and writing them back.
// Stops every connection on destruction. Used by the thread that made it.
class RawEchoServer {
 public:
  // Throws std::runtime_error (with errno text) when it cannot listen.
  explicit RawEchoServer(size_t messageSize);
  ~RawEchoServer();
  RawEchoServer(const RawEchoServer&) = delete;
  RawEchoServer& operator=(const RawEchoServer&) = delete;

  int port() const { return _port; }

 private:
  void acceptLoop();

  // Constant after construction.
  const size_t _size;
  int _listen = -1;
  int _port = 0;
  std::thread _acceptor;

  std::mutex _mutex;
  std::vector<int> _fds;               // guarded by _mutex
  std::vector<std::thread> _workers;   // guarded by _mutex
};

// A blocking client of a RawEchoServer; request() is one round trip of
// `bytes`. Used by one thread.
class RawEchoClient {
 public:
  // Throws std::runtime_error (with errno text) when it cannot connect.
  // `bytes` is kept by reference and must outlive the client.
  RawEchoClient(int port, const std::string& bytes);
  ~RawEchoClient();
  RawEchoClient(const RawEchoClient&) = delete;
  RawEchoClient& operator=(const RawEchoClient&) = delete;

  // False when the server went away.
  bool request();

 private:
  int _fd;
  const std::string& _bytes;
  std::vector<char> _buf;
};

}  // namespace norvbench

#endif
