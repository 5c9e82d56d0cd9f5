// Launch round trips through a real hnorvd: a registered client asks for a
// launch on the processor it reserved (exec sent -> answer received) on a
// simulated blade in benchmark mode, which answers and reports the launch's
// DML status at once without starting a process. Compared with plain
// blocking loopback sockets echoing a message the size of the exec request,
// measured in the same run in alternating rounds. For reference, the same
// launch on a blade that really starts the program (/bin/true).
//
// Prints figures only; it checks nothing. Everything it starts (the daemon,
// the blades, their processes, the temporary directory) is gone when it
// ends, also after a failure or SIGINT/SIGTERM/SIGHUP.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "benchutil/DaemonProcess.h"
#include "benchutil/Median.h"
#include "benchutil/RawEcho.h"
#include "benchutil/StopSignals.h"
#include "common/GDSIds.h"
#include "common/GDSSocket.h"
#include "common/NORVCmd.h"
#include "common/NORVCmdReply.h"
#include "peers/EchoService.h"
#include "peers/ProtocolClient.h"
#include "support/ChildProcess.h"
#include "support/SimulatedBlades.h"
#include "support/TempDir.h"

namespace {

using norvbench::checkStop;
using norvbench::median;
using norvbench::tail;
using Clock = std::chrono::steady_clock;

// The machine is shared: launch and echo round trips are measured in
// alternation, round by round, and each round's ratio is kept, so that load
// changing during the run affects both sides of a ratio alike.
constexpr int kRounds = 9;
constexpr int kLaunchesPerRound = 300;
constexpr int kEchoesPerRound = 2000;
// A real process costs a fork and an exec on the blade and its end has to
// come back before the next launch; a few per round are enough for a median.
constexpr int kRealLaunchesPerRound = 15;
// The first launches of a client open its daemon's connection to the blade
// and start the blade's per-client state; they are not what is measured.
constexpr int kLaunchWarmUp = 10;
constexpr int kEchoWarmUp = 200;
constexpr double kTargetRatio = 5.0;
// Seconds any single request or awaited event may take before the run is
// given up as broken.
constexpr int kRequestTimeout = 20;
constexpr const char kRealProgram[] = "/bin/true";

// Blades 1 and 2 answer launches in benchmark mode (the rounds alternate
// between them), blade 3 starts real processes.
constexpr int kBlades = 3;
constexpr int kRealBlade = 3;

// ---------------------------------------------------------------------------
// The daemon and its blades

// Processor 1 of blade b as core 1 sees it.
uint32_t processor(int blade) {
  return (1u << 24) | (static_cast<uint32_t>(blade) << 16) | 0x100u;
}

// kBlades blades of one processor each, all visible to core 1. numProcess
// is 1: each launch is ended and its end awaited before the next, so the
// limit check runs as it does for any client and never refuses.
std::string topologyText() {
  std::string t = "<Norv_Topology version='2.0'><hardware>"
                  "<de name='h' type='NORV_DE_KALVEX'><de name='c1' type='NORV_DE_KALVEX_CORE'/></de>";
  for (int b = 1; b <= kBlades; ++b) {
    const std::string n = std::to_string(b);
    t += "<de name='b" + n + "' type='NORV_DE_VORNBLADE'><de name='p" + n +
         "' type='NORV_DE_OMX' numProcess='1' affinity='0x1'/></de>";
  }
  t += "</hardware><processManagement><mgtDe deName='h' fabric='IP' connInfo='127.0.0.1'/>";
  for (int b = 1; b <= kBlades; ++b) {
    t += "<mgtDe deName='b" + std::to_string(b) + "' fabric='IP' connInfo='" +
         norvtest::SimulatedBlades::address(static_cast<size_t>(b - 1)) + "'/>";
  }
  t += "</processManagement><topology>";
  for (int b = 1; b <= kBlades; ++b) t += "<canReserve he='c1' ae='p" + std::to_string(b) + "'/>";
  t += "</topology><communications><fabrics default='IP'><fabric type='IP' device='TCP'/>"
       "</fabrics><connections>";
  for (int b = 1; b <= kBlades; ++b) {
    t += "<connection endPt1='c1' endPt2='p" + std::to_string(b) +
         "'><forFabric type='IP'><from1to2 connInfo='10.0.0.1'/><from2to1 connInfo='10.0.0.2'/>"
         "</forFabric></connection>";
  }
  t += "</connections></communications></Norv_Topology>\n";
  return t;
}

// A foreground hnorvd with its simulated blades, all in one temporary
// directory (configuration, topology, logs, the blades' working
// directories). Members go in reverse order: the daemon, then the blades
// (which end what they started), then the directory. Used by one thread.
class LaunchWorld {
 public:
  LaunchWorld() {
    std::vector<std::vector<std::string>> bladeArgs(kBlades);
    for (int b = 1; b <= kBlades; ++b) {
      if (b != kRealBlade) bladeArgs[static_cast<size_t>(b - 1)] = {"--benchmark"};
    }
    _port = norvtest::freeTcpPort();
    _blades.reset(new norvtest::SimulatedBlades(
        ANORVD_SIM_BINARY, _dir.path(), kBlades,
        {"--hnorvd_port", std::to_string(_port), "--loglevel", "normal"}, bladeArgs));
    const std::string topology = _dir.write("topology.config", topologyText());
    const std::string config = "norvd_conf_version = 1.0\n"
                               "norv_topology_config = " + topology + "\n"
                               "hnorvd_port = " + std::to_string(_port) + "\n"
                               "anorvd_port = " + std::to_string(_blades->port()) + "\n"
                               "norvd_receive_timeout = 5\n"
                               "blade_monitor_interval = 0\n";
    _daemon.reset(new norvbench::DaemonProcess(HNORVD_BINARY, _dir, _port, config));
  }
  LaunchWorld(const LaunchWorld&) = delete;
  LaunchWorld& operator=(const LaunchWorld&) = delete;

  int port() const { return _port; }
  std::string logPath() const { return _daemon->logPath(); }
  // What to show when a launch fails: the daemon's log and blade b's.
  std::string logs(int blade) const {
    return "hnorvd log (" + logPath() + "):\n" + tail(norvtest::readFile(logPath())) +
           "\nblade " + std::to_string(blade) + " log:\n" +
           tail(_blades->log(static_cast<size_t>(blade - 1)));
  }

 private:
  norvtest::TempDir _dir;
  int _port = 0;
  std::unique_ptr<norvtest::SimulatedBlades> _blades;
  // Stopped first, so that it lets go of the blades before they are told
  // to stop.
  std::unique_ptr<norvbench::DaemonProcess> _daemon;
};

// A world on ports that were free; the daemon's port is chosen before the
// blades' and cannot be checked against it until the daemon binds.
std::unique_ptr<LaunchWorld> startWorld() {
  return norvbench::retryOnPortTaken(
      [] { return std::unique_ptr<LaunchWorld>(new LaunchWorld()); });
}

// ---------------------------------------------------------------------------
// The client

std::string text(uint64_t v) { return std::to_string(v); }

// Fresh DML ids and handles keep the measured path the plain launch: a
// reused DML id would make each exec also remove the older record, and a
// numProcess large enough for every launch would let them pile up on the
// daemon and the blade. `id` serves as both.
GDSDatastream execRequest(const char* program, uint32_t processor, int id, int callbackPort) {
  return norvtest::makeDatastream({{NORVD_CMD_EXEC, program},
                                   {NORVD_AE_DEID, text(processor).c_str()},
                                   {NORVD_AE_PROCESS_HANDLE, std::to_string(id).c_str()},
                                   {NORVD_DMLID, std::to_string(id).c_str()},
                                   {NORVD_HE_PORT, std::to_string(callbackPort).c_str()}});
}

// A registered client of the daemon holding one reserved processor, with a
// call-back listener that records the DML ids of the exit events (event 4)
// the daemon sends there. Exits (ending its launches and freeing the
// processor) on destruction. Used by one thread; the listener's records are
// guarded by _mutex.
class LaunchClient {
 public:
  LaunchClient(const LaunchWorld& world, int blade, long hePid)
      : _world(world),
        _blade(blade),
        _processor(processor(blade)),
        _hePid(hePid),
        _callback([this](const GDSDatastream& ds) { return onEvent(ds); }),
        _client("127.0.0.1", world.port()) {
    expectSuccess(
        "init",
        _client.request(norvtest::makeDatastream(
            {{NORVD_CMD_INIT, nullptr}, {NORVD_VERSION_ID, "2.0"}, {NORVD_USERNAME, "bench"},
             {NORVD_HE_PID, text(static_cast<uint64_t>(hePid)).c_str()},
             {NORVD_HE_DEID, text(1u << 24).c_str()}}),
            kRequestTimeout));
    _registered = true;
    try {
      expectSuccess("reserve", _client.request(norvtest::makeDatastream(
                                                   {{NORVD_CMD_RESERVE, nullptr},
                                                    {NORVD_AE_DEID, text(_processor).c_str()}}),
                                               kRequestTimeout));
    } catch (...) {
      exitQuietly();
      throw;
    }
  }
  ~LaunchClient() { exitQuietly(); }
  LaunchClient(const LaunchClient&) = delete;
  LaunchClient& operator=(const LaunchClient&) = delete;

  // One launch of `program` with a DML id and handle never used before;
  // returns the round trip in microseconds once the launched process has
  // ended and its end has come back (terminated first when `terminate`),
  // so that the next launch finds the processor free.
  double launchOnce(const char* program, bool terminate) {
    checkStop();
    ++_lastId;
    const int id = _lastId;
    const GDSDatastream exec = execRequest(program, _processor, id, _callback.port());
    const Clock::time_point start = Clock::now();
    _client.send(exec);
    Ptr<NORVCmdReply> reply = _client.receive(kRequestTimeout);
    const Clock::time_point end = Clock::now();
    expectSuccess("exec", reply);
    const Ptr<GDSVariable> aePid = reply->datastream.find(NORVD_AE_PID);
    if (aePid == nullptr) throw std::runtime_error("exec answer without an AE pid");
    if (terminate) {
      expectSuccess("terminate",
                    _client.request(norvtest::makeDatastream(
                                        {{NORVD_CMD_TERMINATE, nullptr},
                                         {NORVD_AE_PID, aePid->getString()},
                                         {NORVD_AE_DEID, text(_processor).c_str()},
                                         {NORVD_CMD_TERMINATE_TIMEOUT, "0"}}),
                                    kRequestTimeout));
    }
    waitForExit(id);
    return std::chrono::duration<double, std::micro>(end - start).count();
  }

 private:
  // Ends the registration, and with it every launch and the reservation.
  void exitQuietly() {
    if (!_registered) return;
    _registered = false;
    try {
      _client.request(
          norvtest::makeDatastream({{NORVD_CMD_EXIT, nullptr},
                                    {NORVD_HE_DEID, text(1u << 24).c_str()},
                                    {NORVD_HE_PID, text(static_cast<uint64_t>(_hePid)).c_str()}}),
          kRequestTimeout);
    } catch (const std::exception&) {
      // The daemon is going or gone; its own stop ends what is left.
    }
  }

  void expectSuccess(const char* what, const Ptr<NORVCmdReply>& reply) const {
    if (reply->returnCode == 0) return;
    throw std::runtime_error(std::string(what) + " on processor " + text(_processor) +
                             " failed, error " + std::to_string(reply->errNo) + "\n" +
                             _world.logs(_blade));
  }

  GDSDatastream onEvent(const GDSDatastream& ds) {
    const Ptr<GDSVariable> id = ds.find(NORVD_EVENT_ID);
    const Ptr<GDSVariable> dml = ds.find(NORVD_MY_DMLID);
    if (id != nullptr && dml != nullptr && std::string(id->getString()) == "4") {
      {
        std::lock_guard<std::mutex> lock(_mutex);
        _exited.insert(std::strtoll(dml->getString(), nullptr, 10));
      }
      _changed.notify_all();
    }
    return NORVCmdReply(NORVCmd(ds, Ptr<GDSSocket>()), 0, 0).datastream;
  }

  void waitForExit(int dmlId) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kRequestTimeout);
    std::unique_lock<std::mutex> lock(_mutex);
    // Wakes now and then only to look at a stop request.
    while (_exited.erase(dmlId) == 0) {
      lock.unlock();
      checkStop();
      lock.lock();
      if (Clock::now() >= deadline)
        throw std::runtime_error("no exit event for DML id " + std::to_string(dmlId) + "\n" +
                                 _world.logs(_blade));
      _changed.wait_for(lock, std::chrono::milliseconds(200));
    }
  }

  // Constant after construction.
  const LaunchWorld& _world;
  const int _blade;
  const uint32_t _processor;
  const long _hePid;

  norvtest::EchoService _callback;
  norvtest::ProtocolClient _client;
  bool _registered = false;
  int _lastId = 0;

  std::mutex _mutex;
  std::condition_variable _changed;
  std::set<long long> _exited;  // guarded by _mutex
};

// ---------------------------------------------------------------------------
// Measuring

// A client per round: the daemon keeps a client's ended launches until it
// exits, so one client for the whole run would make each launch search a
// longer table than the last.
long gNextHePid = 70001;

std::vector<double> measureLaunches(const LaunchWorld& world, int blade, const char* program,
                                    bool terminate, int count) {
  LaunchClient client(world, blade, gNextHePid++);
  for (int i = 0; i < kLaunchWarmUp; ++i) client.launchOnce(program, terminate);
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) samples.push_back(client.launchOnce(program, terminate));
  return samples;
}

std::vector<double> measureEchoes(int port, const std::string& bytes) {
  norvbench::RawEchoClient client(port, bytes);
  for (int i = 0; i < kEchoWarmUp; ++i) client.request();
  std::vector<double> samples;
  samples.reserve(kEchoesPerRound);
  for (int i = 0; i < kEchoesPerRound; ++i) {
    if (i % 256 == 0) checkStop();
    const Clock::time_point start = Clock::now();
    if (!client.request()) throw std::runtime_error("raw echo round trip failed");
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return samples;
}

struct Figures {
  std::vector<double> launch, echo, ratio, real;
};

Figures run() {
  const std::unique_ptr<LaunchWorld> started = startWorld();
  const LaunchWorld& world = *started;
  // The echoed message is as long as the exec request the launches send
  // (ids and port of the width of the measured ones).
  const std::string bytes =
      norvbench::wireBytes(execRequest(kRealProgram, processor(1), 100, world.port()));
  norvbench::RawEchoServer echo(bytes.size());

  std::printf("exec request: %zu bytes on the wire; %d rounds of %d launches, %d echoes "
              "and %d real launches\n",
              bytes.size(), kRounds, kLaunchesPerRound, kEchoesPerRound, kRealLaunchesPerRound);
  std::fflush(stdout);
  Figures f;
  for (int round = 0; round < kRounds; ++round) {
    const int blade = 1 + round % 2;  // the benchmark-mode blades in turn
    std::vector<double> l, e;
    if (round % 2) {
      l = measureLaunches(world, blade, kRealProgram, true, kLaunchesPerRound);
      e = measureEchoes(echo.port(), bytes);
    } else {
      e = measureEchoes(echo.port(), bytes);
      l = measureLaunches(world, blade, kRealProgram, true, kLaunchesPerRound);
    }
    f.launch.push_back(median(l));
    f.echo.push_back(median(e));
    f.ratio.push_back(f.launch.back() / f.echo.back());
    f.real.push_back(
        median(measureLaunches(world, kRealBlade, kRealProgram, false, kRealLaunchesPerRound)));
  }
  return f;
}

void printFigures(const Figures& f) {
  auto range = [](const std::vector<double>& v) {
    const auto mm = std::minmax_element(v.begin(), v.end());
    return std::to_string(static_cast<int>(*mm.first + 0.5)) + ".." +
           std::to_string(static_cast<int>(*mm.second + 0.5));
  };
  const double ratio = median(f.ratio);
  std::printf("median round trip (median of per-round medians; per-round range in us):\n");
  std::printf("  raw loopback echo        %9.1f us  (%s)\n", median(f.echo), range(f.echo).c_str());
  std::printf("  launch, benchmark blade  %9.1f us  (%s)\n", median(f.launch),
              range(f.launch).c_str());
  std::printf("  ratio launch/echo        %9.2f     (median of per-round ratios)\n", ratio);
  std::printf("  target: within %.0fx (a launch is three round trips - client to daemon,\n"
              "          daemon to blade, the blade's status report to the daemon - and\n"
              "          one new connection): %s\n",
              kTargetRatio, ratio <= kTargetRatio ? "met" : "NOT met");
  std::printf("reference:\n");
  const std::string real = std::string("launch, real ") + kRealProgram;
  std::printf("  %-23s  %9.1f us  (%s)\n", real.c_str(), median(f.real), range(f.real).c_str());
}

}  // namespace

int main() {
  norvbench::StopSignals stopSignals;
  try {
    const Figures f = run();
    printFigures(f);
    return 0;
  } catch (const GDSSocket::Error& e) {
    // A Ctrl-C reaches the daemon and the blades too; their connections
    // failing then is no finding of its own.
    if (norvbench::stopSignal() == 0)
      std::fprintf(stderr, "launch_roundtrip_bench: connection to the daemon failed: %s (errno %d)\n",
                   e.what(), e.getErrno());
  } catch (const std::exception& e) {
    if (norvbench::stopSignal() == 0) std::fprintf(stderr, "launch_roundtrip_bench: %s\n", e.what());
  }
  if (const int sig = norvbench::stopSignal())
    std::fprintf(stderr, "launch_roundtrip_bench: stopped by signal %d\n", sig);
  return 1;
}
