// Request/reply round trips of a small datastream over loopback: the GDS
// socket layer with a connection-server echo peer against plain blocking
// sockets that exchange the same bytes. Prints medians and their ratios for
// one client (latency) and 32 concurrent clients (throughput).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/GDSIds.h"
#include "common/GDSSocketClient.h"
#include "common/GDSiovec.h"
#include "peers/EchoService.h"

namespace {

using Clock = std::chrono::steady_clock;

// The machine is shared: the two paths are measured in alternation, round
// by round, and each round's ratio is kept, so that load changing during the
// run affects both sides of a ratio alike.
constexpr int kRounds = 9;
constexpr int kLatencyRoundTrips = 2000;  // per round and path
constexpr int kClients = 32;
constexpr auto kThroughputWindow = std::chrono::milliseconds(400);

// A command variable and three short fields.
GDSDatastream makeRequest() {
  GDSDatastream ds;
  ds.push_back(new GDSVariable(NORVD_CMD_REGISTRY_GET, " "));
  ds.push_back(new GDSVariable(NORVD_DEID, "0x01020000"));
  ds.push_back(new GDSVariable(NORVD_PID, "12345"));
  ds.push_back(new GDSVariable(NORVD_USERNAME, "joe"));
  return ds;
}

std::string wireBytes(const GDSDatastream& ds) {
  GDSiovec iov(ds, true);
  std::string out;
  for (size_t i = 0; i < iov.count(); ++i) {
    out.append(static_cast<const char*>(iov.entries()[i].iov_base),
               iov.entries()[i].iov_len);
  }
  return out;
}

bool readExactly(int fd, char* buf, size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, buf, n, 0);
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool writeAll(int fd, const char* buf, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, buf, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  struct sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

// Plain blocking echo server: one thread per connection reading exactly one
// message's bytes and writing them back.
class RawEchoServer {
 public:
  explicit RawEchoServer(size_t messageSize) : _size(messageSize) {
    _listen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(_listen, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
    ::listen(_listen, 64);
    socklen_t len = sizeof sa;
    getsockname(_listen, reinterpret_cast<struct sockaddr*>(&sa), &len);
    _port = ntohs(sa.sin_port);
    _acceptor = std::thread([this] { acceptLoop(); });
  }
  ~RawEchoServer() {
    ::shutdown(_listen, SHUT_RDWR);
    _acceptor.join();
    {
      std::lock_guard<std::mutex> lock(_mutex);
      for (int fd : _fds) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : _workers) t.join();
    for (int fd : _fds) ::close(fd);
    ::close(_listen);
  }
  int port() const { return _port; }

 private:
  void acceptLoop() {
    for (;;) {
      int fd = ::accept(_listen, nullptr, nullptr);
      if (fd < 0) return;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard<std::mutex> lock(_mutex);
      _fds.push_back(fd);
      _workers.emplace_back([this, fd] {
        std::vector<char> buf(_size);
        while (readExactly(fd, buf.data(), _size) &&
               writeAll(fd, buf.data(), _size)) {
        }
      });
    }
  }

  size_t _size;
  int _listen;
  int _port;
  std::thread _acceptor;
  std::mutex _mutex;
  std::vector<int> _fds;
  std::vector<std::thread> _workers;
};

// One client of either kind: request() does one round trip.
class GdsClient {
 public:
  GdsClient(int port, const GDSDatastream& request)
      : _socket("127.0.0.1", port), _request(request) {}
  bool request() {
    _socket.sendDatastream(_request, true);
    GDSDatastream answer;
    return _socket.recvDatastream(answer, 5) && answer.size() == _request.size();
  }

 private:
  GDSSocketClient _socket;
  const GDSDatastream& _request;
};

class RawClient {
 public:
  RawClient(int port, const std::string& bytes)
      : _fd(connectLoopback(port)), _bytes(bytes), _buf(bytes.size()) {}
  ~RawClient() { ::close(_fd); }
  bool request() {
    return writeAll(_fd, _bytes.data(), _bytes.size()) &&
           readExactly(_fd, _buf.data(), _buf.size());
  }

 private:
  int _fd;
  const std::string& _bytes;
  std::vector<char> _buf;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class Client, class... Args>
void measureLatency(std::vector<double>& samples, Args&&... args) {
  Client c(std::forward<Args>(args)...);
  for (int i = 0; i < 200; ++i) c.request();  // warm-up
  for (int i = 0; i < kLatencyRoundTrips; ++i) {
    auto start = Clock::now();
    if (!c.request()) {
      std::fprintf(stderr, "round trip failed\n");
      std::exit(1);
    }
    samples.push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
}

// Round trips per second of kClients clients running at once.
template <class Client, class... Args>
double measureThroughput(const Args&... args) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) clients.emplace_back(new Client(args...));
  std::atomic<bool> go{false}, stop{false};
  std::atomic<long> done{0};
  std::vector<std::thread> threads;
  for (auto& c : clients) {
    threads.emplace_back([&, client = c.get()] {
      while (!go) std::this_thread::yield();
      long n = 0;
      while (!stop && client->request()) ++n;
      done += n;
    });
  }
  auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(kThroughputWindow);
  stop = true;
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(done) / seconds;
}

}  // namespace

int main() {
  const GDSDatastream request = makeRequest();
  const std::string bytes = wireBytes(request);
  norvtest::EchoService gds;
  RawEchoServer raw(bytes.size());

  std::vector<double> gdsLatency, rawLatency, latencyRatio;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<double> g, r;
    if (round % 2) {
      measureLatency<GdsClient>(g, gds.port(), request);
      measureLatency<RawClient>(r, raw.port(), bytes);
    } else {
      measureLatency<RawClient>(r, raw.port(), bytes);
      measureLatency<GdsClient>(g, gds.port(), request);
    }
    gdsLatency.push_back(median(g));
    rawLatency.push_back(median(r));
    latencyRatio.push_back(gdsLatency.back() / rawLatency.back());
  }
  std::vector<double> gdsRate, rawRate, rateRatio;
  for (int round = 0; round < kRounds; ++round) {
    double g, r;
    if (round % 2) {
      g = measureThroughput<GdsClient>(gds.port(), request);
      r = measureThroughput<RawClient>(raw.port(), bytes);
    } else {
      r = measureThroughput<RawClient>(raw.port(), bytes);
      g = measureThroughput<GdsClient>(gds.port(), request);
    }
    gdsRate.push_back(g);
    rawRate.push_back(r);
    rateRatio.push_back(g / r);
  }

  std::printf("request: %zu bytes on the wire (4 variables); %d rounds\n",
              bytes.size(), kRounds);
  std::printf("latency, 1 client, median round trip:\n");
  std::printf("  raw sockets   %8.1f us\n", median(rawLatency));
  std::printf("  GDS sockets   %8.1f us\n", median(gdsLatency));
  std::printf("  ratio GDS/raw %8.2f  (median of per-round ratios; target <= 1.20)\n",
              median(latencyRatio));
  std::printf("throughput, %d clients:\n", kClients);
  std::printf("  raw sockets   %8.0f round trips/s\n", median(rawRate));
  std::printf("  GDS sockets   %8.0f round trips/s\n", median(gdsRate));
  std::printf("  ratio GDS/raw %8.2f  (median of per-round ratios; target >= 0.85)\n",
              median(rateRatio));
  return 0;
}
