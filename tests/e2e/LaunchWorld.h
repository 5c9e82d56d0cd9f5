#ifndef NORV_TESTS_E2E_LAUNCHWORLD_H
#define NORV_TESTS_E2E_LAUNCHWORLD_H

// A daemon with four simulated blades that start real local processes, and
// a client that registers, launches and hears its processes' exits on a
// call-back address: the world of the end-to-end tests of launches, events
// and the queries about launched processes.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/GDSDatastream.h"
#include "common/NORVCmdReply.h"
#include "e2e/HnorvdProcess.h"
#include "peers/EchoService.h"
#include "peers/ProtocolClient.h"
#include "support/SimulatedBlades.h"

namespace norvtest {

// Four blades of one processor each, all visible to core 1 processor by
// processor (numProcess 1), blade 4 also to core 2.
std::string launchTopology();
// Processor 1 of blade b as core c sees it.
uint32_t processor(int b, int core = 1);
std::string text(uint32_t v);
// The NORVD_AE_PID of a launch answer; empty when it has none.
std::string aePidOf(const NORVCmdReply& reply);
// The local process `pid` no longer exists.
bool processGone(const std::string& pid);
// The (id, text) pairs of a datastream.
std::vector<std::pair<uint16_t, std::string>> pairs(const GDSDatastream& ds);

// A client of the daemon with a call-back listener: records every event the
// daemon sends there and answers it with success. Registered with init on
// construction (initOk tells). Used by one test thread; the listener's
// records are taken under a lock.
class TestClient {
 public:
  TestClient(int daemonPort, uint32_t core, long pid, const std::string& userName = "joe");
  Ptr<NORVCmdReply> reserve(uint32_t id);
  // argv[0] is the program; the others travel as its arguments.
  Ptr<NORVCmdReply> exec(uint32_t id, const std::vector<std::string>& argv, int handle, int dmlId,
                         int timeout_s = 20);
  // `graceSeconds`: how long the blade lets the process take between
  // SIGTERM and SIGKILL (null: the blade's own default).
  Ptr<NORVCmdReply> terminate(uint32_t id, const std::string& aePid,
                              const char* graceSeconds = nullptr);

  std::vector<GDSDatastream> events();

 private:
  // Declared before the listener, so that they outlive its threads.
  std::mutex _mutex;
  std::vector<GDSDatastream> _events;

 public:
  EchoService callback;
  ProtocolClient client;
  long pid;
  bool initOk = false;
};

// The daemon on the launch topology with four simulated blades.
class LaunchWorld : public ::testing::Test {
 protected:
  // bladeArgs[i] are blade i's extra simulator options; `extraConfig` are
  // configuration lines added last (a key there wins).
  void start(const std::vector<std::vector<std::string>>& bladeArgs = {},
             const std::string& extraConfig = "");
  std::unique_ptr<TestClient> client(uint32_t core, long pid,
                                     const std::string& userName = "joe");

  HnorvdProcess daemon;
  std::unique_ptr<SimulatedBlades> blades;
};

}  // namespace norvtest

#endif
