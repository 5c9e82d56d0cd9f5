// Round trips of cheap commands through a real hnorvd - NORVD_CMD_AE_VERIFY
// and NORVD_CMD_QUERY_SUPPORTED_PROCESSES, which the daemon answers from its
// topology without asking a blade - against plain blocking loopback sockets
// echoing a message of the request's size, measured in the same run in
// alternating rounds: one client (median latency) and 32 concurrent clients
// (requests per second). Then the same daemon with up to 10,000 idle
// clients connected: how many it took, its resident memory per connection
// and the one-client latency while they are there.
//
// Prints figures and whether each target is met; it checks nothing else.
// Everything it starts (the daemon, the temporary directory) is gone when it
// ends, also after a failure or SIGINT/SIGTERM/SIGHUP.

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "benchutil/DaemonProcess.h"
#include "benchutil/Loopback.h"
#include "benchutil/Median.h"
#include "benchutil/RawEcho.h"
#include "benchutil/RoundTrips.h"
#include "benchutil/StopSignals.h"
#include "common/GDSIds.h"
#include "common/GDSSocket.h"
#include "common/NORVCmdReply.h"
#include "peers/ProtocolClient.h"
#include "support/ChildProcess.h"
#include "support/ProcStatus.h"
#include "support/TempDir.h"

namespace {

using norvbench::checkStop;
using norvbench::median;
using Clock = std::chrono::steady_clock;

// The machine is shared: each command and its echo are measured in
// alternation, round by round, and each round's ratio is kept, so that load
// changing during the run affects both sides of a ratio alike.
// Many short latency rounds: on a small machine whether a client and its
// server share a processor moves a round trip by tens of percent, and a new
// connection per round draws that placement anew.
constexpr int kLatencyRounds = 15;
constexpr int kLatencyRoundTrips = 600;  // per round and path
constexpr int kThroughputRounds = 7;
constexpr int kWarmUp = 200;
constexpr int kClients = 32;
constexpr std::chrono::milliseconds kThroughputWindow(300);

constexpr int kIdleClients = 10000;
// Connections go in batches well below the listening backlog, each taken up
// by the daemon before the next, so that none waits on a dropped SYN.
constexpr int kIdleBatch = 500;
// Descriptors this process keeps for itself beyond the idle clients: the
// measuring clients, the echo servers, files.
constexpr int kReservedDescriptors = 200;
constexpr int kIdleRounds = 5;
// The whole run is to stay within about a minute; connecting stops here and
// what was reached is reported.
constexpr std::chrono::seconds kIdleConnectBudget(35);

constexpr double kLatencyTarget = 1.2;     // command / echo, at most
constexpr double kThroughputTarget = 0.8;  // command / echo, at least
constexpr double kIdleLatencyTarget = 2.0;  // with idle clients / without, at most
constexpr double kPerConnectionTargetKiB = 16.0;

// Seconds any single request may take before the run is given up as broken.
constexpr int kRequestTimeout = 20;
// The receive step the example configuration uses: an idle connection's
// thread wakes this often to look for a stop request.
constexpr int kReceiveTimeout = 5;

// ---------------------------------------------------------------------------
// The daemon

std::string configText(int port) {
  return "norvd_conf_version = 1.0\n"
         "norv_topology_config = " NORV_EXAMPLE_TOPOLOGY "\n"
         "hnorvd_port = " + std::to_string(port) + "\n"
         "norvd_receive_timeout = " + std::to_string(kReceiveTimeout) + "\n"
         "blade_monitor_interval = 0\n";
}

// A "Threads:"-style count of /proc/<pid>/status; -1 when unreadable.
long procStatusCount(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, field.size() + 1, field + ":") != 0) continue;
    std::istringstream value(line.substr(field.size() + 1));
    long n = -1;
    value >> n;
    return n;
  }
  return -1;
}

long daemonThreads(pid_t pid) { return procStatusCount(pid, "Threads"); }

double rssKiB(pid_t pid) {
  return static_cast<double>(norvtest::procStatusBytes(pid, "VmRSS")) / 1024.0;
}

// ---------------------------------------------------------------------------
// The commands

struct Command {
  const char* name;
  GDSDatastream request;
};

std::vector<Command> commands() {
  return {
      {"NORVD_CMD_AE_VERIFY", norvtest::makeDatastream({{NORVD_CMD_AE_VERIFY, nullptr}})},
      // Processor 1 of blade 1 as core 1 sees it.
      {"NORVD_CMD_QUERY_SUPPORTED_PROCESSES",
       norvtest::makeDatastream(
           {{NORVD_CMD_QUERY_SUPPORTED_PROCESSES, nullptr}, {NORVD_AE_DEID, "0x01010100"}})},
  };
}

// A client of the daemon sending one command over and over; request() is
// one round trip and is true only for a successful answer. The first
// failure is reported on stderr (unless the run is being stopped). Used by
// one thread.
class CommandClient {
 public:
  CommandClient(int port, const Command& command)
      : _command(command), _client("127.0.0.1", port) {}

  bool request() {
    try {
      const Ptr<NORVCmdReply> reply = _client.request(_command.request, kRequestTimeout);
      if (reply->returnCode == 0) return true;
      report("answered return code " + std::to_string(reply->returnCode) + ", error " +
             std::to_string(reply->errNo));
    } catch (const GDSSocket::Error& e) {
      report(std::string(e.what()) + " (errno " + std::to_string(e.getErrno()) + ")");
    } catch (const std::exception& e) {
      report(e.what());
    }
    return false;
  }

  // One round trip's answer, for showing what the daemon says.
  Ptr<NORVCmdReply> answer() { return _client.request(_command.request, kRequestTimeout); }

 private:
  void report(const std::string& what) {
    if (norvbench::stopSignal() == 0)
      std::fprintf(stderr, "cheap_commands_bench: %s: %s\n", _command.name, what.c_str());
  }

  const Command& _command;
  norvtest::ProtocolClient _client;
};

// ---------------------------------------------------------------------------
// Measuring

// Per-round figures of one command against the echo of its request's bytes.
struct Series {
  std::vector<double> command, echo, ratio;
  void add(double c, double e) {
    command.push_back(c);
    echo.push_back(e);
    ratio.push_back(c / e);
  }
};

double commandLatency(int port, const Command& c) {
  CommandClient client(port, c);
  return median(norvbench::latencySamples(client, kWarmUp, kLatencyRoundTrips, c.name));
}

double echoLatency(int port, const std::string& bytes) {
  norvbench::RawEchoClient client(port, bytes);
  return median(norvbench::latencySamples(client, kWarmUp, kLatencyRoundTrips, "raw echo"));
}

double commandThroughput(int port, const Command& c) {
  std::vector<std::unique_ptr<CommandClient>> clients;
  for (int i = 0; i < kClients; ++i) clients.emplace_back(new CommandClient(port, c));
  return norvbench::throughput(clients, kThroughputWindow, c.name);
}

double echoThroughput(int port, const std::string& bytes) {
  std::vector<std::unique_ptr<norvbench::RawEchoClient>> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back(new norvbench::RawEchoClient(port, bytes));
  return norvbench::throughput(clients, kThroughputWindow, "raw echo");
}

// One measurement of the command and one of its echo, the order swapped
// every other round.
template <class C, class E>
void alternate(int round, Series& s, C command, E echo) {
  double c, e;
  if (round % 2) {
    c = command();
    e = echo();
  } else {
    e = echo();
    c = command();
  }
  s.add(c, e);
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

// ---------------------------------------------------------------------------
// Idle clients

// Plain connections to the daemon that send nothing, closed on destruction.
// Used by one thread.
class IdleClients {
 public:
  IdleClients() = default;
  ~IdleClients() { closeAll(); }
  IdleClients(const IdleClients&) = delete;
  IdleClients& operator=(const IdleClients&) = delete;

  // Connects one more; false (errno set) when the connection failed.
  bool add(int port) {
    const int fd = norvbench::connectLoopback(port);
    if (fd < 0) return false;
    _fds.push_back(fd);
    return true;
  }
  size_t size() const { return _fds.size(); }
  // Connections still open at the daemon's end: it never writes to an idle
  // client, so anything readable is its close.
  size_t open() const {
    std::vector<struct pollfd> p(_fds.size());
    for (size_t i = 0; i < _fds.size(); ++i) p[i] = {_fds[i], POLLIN | POLLRDHUP, 0};
    if (::poll(p.data(), p.size(), 0) < 0) return 0;
    return static_cast<size_t>(
        std::count_if(p.begin(), p.end(), [](const struct pollfd& q) { return q.revents == 0; }));
  }
  void closeAll() {
    for (int fd : _fds) ::close(fd);
    _fds.clear();
  }

 private:
  std::vector<int> _fds;
};

// Waits until the daemon runs at least `want` threads, or its count has not
// grown for `stallSeconds`; returns the last count.
long waitForThreads(pid_t pid, long want, double stallSeconds) {
  long last = daemonThreads(pid);
  Clock::time_point progress = Clock::now();
  while (last < want) {
    checkStop();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long now = daemonThreads(pid);
    if (now > last) progress = Clock::now();
    last = now;
    if (std::chrono::duration<double>(Clock::now() - progress).count() >= stallSeconds) break;
  }
  return last;
}

// Waits up to `seconds` until the daemon runs at most `want` threads.
void waitForThreadsDown(pid_t pid, long want, double seconds) {
  norvtest::waitUntil(seconds, [&] {
    checkStop();
    return daemonThreads(pid) <= want;
  });
}

// Lines of the daemon's log that say why it turned a connection away.
std::string refusals(const std::string& log) {
  static const char* const kNeedles[] = {"client connections already",
                                         "cannot start a thread for the connection",
                                         "GDSSocketMonitor accept:"};
  std::string found;
  std::istringstream lines(log);
  std::string line;
  int shown = 0;
  while (std::getline(lines, line)) {
    for (const char* needle : kNeedles) {
      if (line.find(needle) == std::string::npos) continue;
      if (shown++ < 3) found += "    " + line + "\n";
      break;
    }
  }
  if (shown > 3) found += "    ... " + std::to_string(shown - 3) + " more such lines\n";
  return found;
}

// ---------------------------------------------------------------------------
// The run

// Raises this process's descriptor limit as far as it may go, before the
// daemon starts, so that the daemon inherits the same limit.
struct DescriptorLimit {
  rlim_t before = 0, now = 0, hard = 0;
  std::string error;
};

DescriptorLimit raiseDescriptorLimit() {
  DescriptorLimit d;
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) {
    d.error = std::string("getrlimit(RLIMIT_NOFILE): ") + std::strerror(errno);
    return d;
  }
  d.before = lim.rlim_cur;
  d.hard = lim.rlim_max;
  // An unlimited hard limit still stops at the kernel's per-process ceiling.
  if (lim.rlim_max == RLIM_INFINITY) {
    long nrOpen = 0;
    std::ifstream("/proc/sys/fs/nr_open") >> nrOpen;
    lim.rlim_max = nrOpen > 0 ? static_cast<rlim_t>(nrOpen) : lim.rlim_cur;
  }
  lim.rlim_cur = lim.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
    d.error = "setrlimit(RLIMIT_NOFILE, " + std::to_string(lim.rlim_cur) + "): " +
              std::strerror(errno);
  getrlimit(RLIMIT_NOFILE, &lim);
  d.now = lim.rlim_cur;
  return d;
}

std::string limitText(rlim_t v) {
  return v == RLIM_INFINITY ? std::string("unlimited") : std::to_string(v);
}

void run() {
  const DescriptorLimit limit = raiseDescriptorLimit();

  norvtest::TempDir dir;
  const std::unique_ptr<norvbench::DaemonProcess> daemon =
      norvbench::retryOnPortTaken([&dir] {
        const int port = norvtest::freeTcpPort();
        return std::unique_ptr<norvbench::DaemonProcess>(
            new norvbench::DaemonProcess(HNORVD_BINARY, dir, port, configText(port)));
      });
  const int port = daemon->port();
  const pid_t pid = daemon->pid();
  const long idleThreads = daemonThreads(pid);

  const std::vector<Command> cmds = commands();
  std::vector<std::string> bytes;
  std::vector<std::unique_ptr<norvbench::RawEchoServer>> echo;
  for (const Command& c : cmds) {
    bytes.push_back(norvbench::wireBytes(c.request));
    echo.emplace_back(new norvbench::RawEchoServer(bytes.back().size()));
  }

  std::printf("hnorvd pid %d on 127.0.0.1:%d, example topology, blade monitor off, "
              "log level normal\n",
              static_cast<int>(pid), port);
  // What is measured has to be the command's work, not an error path.
  for (const Command& c : cmds) {
    CommandClient client(port, c);
    const Ptr<NORVCmdReply> r = client.answer();
    if (r->returnCode != 0)
      throw std::runtime_error(std::string(c.name) + " failed, error " +
                               std::to_string(r->errNo) + "\n" +
                               norvbench::tail(daemon->log()));
    std::printf("  %-36s %3zu bytes on the wire, answer: %zu variables, return code 0",
                c.name, norvbench::wireBytes(c.request).size(), r->datastream.size());
    const Ptr<GDSVariable> n =
        r->datastream.find(NORVD_CMD_QUERY_SUPPORTED_PROCESSES_NUM_PROCESSES);
    if (n != nullptr) std::printf(", processes %s", n->getString());
    std::printf("\n");
  }
  std::fflush(stdout);

  // 1. Latency and throughput against the echo.
  std::vector<Series> latency(cmds.size()), rate(cmds.size());
  for (int round = 0; round < kLatencyRounds; ++round) {
    for (size_t i = 0; i < cmds.size(); ++i) {
      const int echoPort = echo[i]->port();
      alternate(round, latency[i], [&] { return commandLatency(port, cmds[i]); },
                [&] { return echoLatency(echoPort, bytes[i]); });
    }
  }
  for (int round = 0; round < kThroughputRounds; ++round) {
    for (size_t i = 0; i < cmds.size(); ++i) {
      const int echoPort = echo[i]->port();
      alternate(round, rate[i], [&] { return commandThroughput(port, cmds[i]); },
                [&] { return echoThroughput(echoPort, bytes[i]); });
    }
  }

  std::printf("\ncommand and echo alternating; medians of per-round figures and ratios\n");
  std::printf("latency, 1 client, median round trip (%d rounds of %d per path):\n",
              kLatencyRounds, kLatencyRoundTrips);
  for (size_t i = 0; i < cmds.size(); ++i) {
    const double ratio = median(latency[i].ratio);
    std::printf("  %-36s %7.1f us, raw echo %7.1f us, ratio %5.2f  target <= %.1f: %s\n",
                cmds[i].name, median(latency[i].command), median(latency[i].echo), ratio,
                kLatencyTarget, verdict(ratio <= kLatencyTarget));
  }
  std::printf("throughput, %d concurrent clients, requests per second (%d rounds of %d ms "
              "per path):\n",
              kClients, kThroughputRounds, static_cast<int>(kThroughputWindow.count()));
  for (size_t i = 0; i < cmds.size(); ++i) {
    const double ratio = median(rate[i].ratio);
    std::printf("  %-36s %8.0f /s, raw echo %8.0f /s, ratio %5.2f  target >= %.1f: %s\n",
                cmds[i].name, median(rate[i].command), median(rate[i].echo), ratio,
                kThroughputTarget, verdict(ratio >= kThroughputTarget));
  }
  std::fflush(stdout);

  // 2. Idle clients. The measuring clients are gone; their threads end
  // once the daemon sees their close.
  waitForThreadsDown(pid, idleThreads, 10);
  struct rlimit daemonLimit{};
  const bool daemonLimitKnown = prlimit(pid, RLIMIT_NOFILE, nullptr, &daemonLimit) == 0;
  const size_t want = std::min<size_t>(
      kIdleClients, limit.now > static_cast<rlim_t>(kIdleClients + kReservedDescriptors)
                        ? kIdleClients
                        : static_cast<size_t>(limit.now) - kReservedDescriptors);

  std::printf("\nidle clients (max_client_connections not set: no limit configured):\n");
  std::printf("  descriptor limit: this process %s -> %s (hard %s)%s%s; hnorvd %s\n",
              limitText(limit.before).c_str(), limitText(limit.now).c_str(),
              limitText(limit.hard).c_str(), limit.error.empty() ? "" : ", ",
              limit.error.c_str(),
              daemonLimitKnown ? limitText(daemonLimit.rlim_cur).c_str() : "unknown");
  const long threadsBefore = daemonThreads(pid);
  const double rssBefore = rssKiB(pid);

  IdleClients idle;
  std::string connectError;
  const Clock::time_point connectStart = Clock::now();
  long threads = threadsBefore;
  std::vector<double> batchSeconds;
  while (idle.size() < want && connectError.empty()) {
    checkStop();
    if (Clock::now() - connectStart >= kIdleConnectBudget) {
      connectError = "time budget of " + std::to_string(kIdleConnectBudget.count()) +
                     " s for connecting spent";
      break;
    }
    const Clock::time_point batchStart = Clock::now();
    const size_t batchEnd = std::min(want, idle.size() + kIdleBatch);
    while (idle.size() < batchEnd) {
      if (!idle.add(port)) {
        connectError = "connect #" + std::to_string(idle.size() + 1) + ": " + std::strerror(errno);
        break;
      }
    }
    const long before = threads;
    threads = waitForThreads(pid, threadsBefore + static_cast<long>(idle.size()), 2.0);
    batchSeconds.push_back(std::chrono::duration<double>(Clock::now() - batchStart).count());
    // The daemon takes no more: further batches would only queue.
    if (threads <= before && connectError.empty()) {
      connectError = "the daemon started no thread for the last " + std::to_string(kIdleBatch) +
                     " connections";
    }
  }
  const double connectSeconds = std::chrono::duration<double>(Clock::now() - connectStart).count();
  // Let refusals (an accepted connection closed at once) arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const size_t open = idle.open();
  threads = daemonThreads(pid);
  const double rssAfter = rssKiB(pid);
  const double perConnection =
      open > 0 ? (rssAfter - rssBefore) / static_cast<double>(open) : 0.0;

  std::printf("  asked for %zu, connected %zu in %.1f s, still open at the daemon %zu; "
              "daemon threads %ld -> %ld\n",
              want, idle.size(), connectSeconds, open, threadsBefore, threads);
  if (batchSeconds.size() > 1)
    std::printf("  batches of %d taken up by the daemon: first in %.2f s, last in %.2f s\n",
                kIdleBatch, batchSeconds.front(), batchSeconds.back());
  if (!connectError.empty()) std::printf("  connecting stopped: %s\n", connectError.c_str());
  const std::string refused = refusals(daemon->log());
  if (!refused.empty()) std::printf("  the daemon's log on turned-away connections:\n%s",
                                    refused.c_str());
  std::printf("  target %d idle clients: %s\n", kIdleClients,
              verdict(open >= static_cast<size_t>(kIdleClients)));
  std::printf("  hnorvd VmRSS before %.0f KiB, with them %.0f KiB: %.1f KiB per connection  "
              "target <= %.0f KiB: %s\n",
              rssBefore, rssAfter, perConnection, kPerConnectionTargetKiB,
              open > 0 ? verdict(perConnection <= kPerConnectionTargetKiB) : "not measured");
  std::fflush(stdout);

  std::vector<std::vector<double>> idleLatency(cmds.size());
  std::vector<double> idleEcho;
  for (int round = 0; round < kIdleRounds; ++round) {
    if (round % 2 == 0) idleEcho.push_back(echoLatency(echo[0]->port(), bytes[0]));
    for (size_t i = 0; i < cmds.size(); ++i)
      idleLatency[i].push_back(commandLatency(port, cmds[i]));
    if (round % 2 == 1) idleEcho.push_back(echoLatency(echo[0]->port(), bytes[0]));
  }
  std::printf("  latency, 1 client, with %zu idle clients connected (%d rounds; raw echo "
              "meanwhile %.1f us):\n",
              open, kIdleRounds, median(idleEcho));
  for (size_t i = 0; i < cmds.size(); ++i) {
    const double with = median(idleLatency[i]);
    const double without = median(latency[i].command);
    const double ratio = with / without;
    std::printf("  %-36s %7.1f us, without them %7.1f us, ratio %5.2f  target <= %.1f: %s\n",
                cmds[i].name, with, without, ratio, kIdleLatencyTarget,
                verdict(ratio <= kIdleLatencyTarget));
  }

  // Lets the daemon end those threads now rather than at its stop.
  idle.closeAll();
  waitForThreadsDown(pid, threadsBefore, 10);
  std::printf("  hnorvd VmRSS after they left: %.0f KiB, threads %ld\n", rssKiB(pid),
              daemonThreads(pid));
}

}  // namespace

int main() {
  norvbench::StopSignals stopSignals;
  try {
    run();
    return 0;
  } catch (const GDSSocket::Error& e) {
    // A Ctrl-C reaches the daemon too; its connections failing then is no
    // finding of its own.
    if (norvbench::stopSignal() == 0)
      std::fprintf(stderr, "cheap_commands_bench: connection to the daemon failed: %s (errno %d)\n",
                   e.what(), e.getErrno());
  } catch (const std::exception& e) {
    if (norvbench::stopSignal() == 0) std::fprintf(stderr, "cheap_commands_bench: %s\n", e.what());
  }
  if (const int sig = norvbench::stopSignal())
    std::fprintf(stderr, "cheap_commands_bench: stopped by signal %d\n", sig);
  return 1;
}
