// Request/reply round trips of a small datastream over loopback: the GDS
// socket layer with a connection-server echo peer against plain blocking
// sockets that exchange the same bytes. Prints medians and their ratios for
// one client (latency) and 32 concurrent clients (throughput).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchutil/Median.h"
#include "benchutil/RawEcho.h"
#include "common/GDSIds.h"
#include "common/GDSSocketClient.h"
#include "peers/EchoService.h"

namespace {

using norvbench::median;
using norvbench::RawEchoServer;
using norvbench::wireBytes;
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

using RawClient = norvbench::RawEchoClient;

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
