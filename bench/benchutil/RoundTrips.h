#ifndef NORV_BENCH_BENCHUTIL_ROUNDTRIPS_H
#define NORV_BENCH_BENCHUTIL_ROUNDTRIPS_H

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "benchutil/StopSignals.h"

// Timing request/reply clients of any kind: a Client has `bool request()`,
// one round trip, false when it failed.
namespace norvbench {

// Round trips of one client in microseconds, after `warmUp` untimed ones.
// Throws std::runtime_error naming `what` when one fails, Interrupted on a
// stop signal.
template <class Client>
std::vector<double> latencySamples(Client& client, int warmUp, int count,
                                   const std::string& what) {
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < warmUp; ++i) {
    if (!client.request()) throw std::runtime_error(what + ": round trip failed");
  }
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (i % 256 == 0) checkStop();
    const Clock::time_point start = Clock::now();
    if (!client.request()) throw std::runtime_error(what + ": round trip failed");
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return samples;
}

// Round trips per second of `clients.size()` clients running at once, one
// thread each, for about `window`. Throws std::runtime_error naming `what`
// when a client failed before the window ended.
template <class Client>
double throughput(const std::vector<std::unique_ptr<Client>>& clients,
                  std::chrono::milliseconds window, const std::string& what) {
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> go{false}, stop{false}, failed{false};
  std::atomic<long> done{0};
  std::vector<std::thread> threads;
  for (const auto& c : clients) {
    threads.emplace_back([&, client = c.get()] {
      while (!go) std::this_thread::yield();
      long n = 0;
      while (!stop) {
        if (!client->request()) {
          failed = true;
          break;
        }
        ++n;
      }
      done += n;
    });
  }
  const Clock::time_point start = Clock::now();
  go = true;
  // Short sleeps, so that a stop signal ends the window early.
  while (Clock::now() - start < window && stopSignal() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  checkStop();
  if (failed) throw std::runtime_error(what + ": a round trip failed under load");
  return static_cast<double>(done) / seconds;
}

}  // namespace norvbench

#endif
