// The blade monitor of the real daemon against simulated blade daemons: a
// blade that goes away and comes back, blades that refuse the daemon, what
// reservations and AE verify then say, and a prompt stop.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/GDSIds.h"
#include "common/NORVCmdReply.h"
#include "common/NORVErrors.h"
#include "e2e/HnorvdProcess.h"
#include "e2e/LaunchWorld.h"
#include "peers/ProtocolClient.h"
#include "support/ChildProcess.h"
#include "support/SimulatedBlades.h"
#include "support/TempDir.h"
#include "support/TextLines.h"

namespace norvtest {
namespace {

// The daemon on the four-blade launch topology, its blades simulated, the
// monitor pinging every second.
class HnorvdBladeMonitorTest : public ::testing::Test {
 protected:
  void start(int interval, const std::vector<std::vector<std::string>>& bladeArgs = {},
             const std::vector<std::string>& daemonArgs = {}) {
    const std::string topology = daemon.dir().write("monitor.config", launchTopology());
    blades.reset(new SimulatedBlades(ANORVD_SIM_BINARY, daemon.dir().path(), 4,
                                     {"--hnorvd_port", std::to_string(daemon.port())},
                                     bladeArgs));
    daemon.writeConfig("norv_topology_config = " + topology + "\nanorvd_port = " +
                       std::to_string(blades->port()) +
                       "\nblade_monitor_interval = " + std::to_string(interval) + "\n");
    daemon.start(daemonArgs);
    ASSERT_TRUE(daemon.waitListening()) << daemon.log();
  }

  // The NORVD_CMD_AE_VERIFY_UNAVAILABLE values of an AE verify reply, after
  // checking that it is a plain success.
  std::vector<std::string> unavailable() {
    ProtocolClient c("127.0.0.1", daemon.port());
    Ptr<NORVCmdReply> r = c.request(makeDatastream({{NORVD_CMD_AE_VERIFY, nullptr}}));
    EXPECT_EQ(r->returnCode, 0);
    EXPECT_EQ(r->errNo, 0);
    EXPECT_EQ(replyId(*r), NORVD_CMD_AE_VERIFY_RSP);
    std::vector<std::string> ids;
    for (size_t i = 1; i < r->datastream.size(); ++i) {
      EXPECT_EQ(r->datastream[i]->getId(), NORVD_CMD_AE_VERIFY_UNAVAILABLE);
      ids.push_back(r->datastream[i]->getString());
    }
    return ids;
  }

  // Waits until blade i's simulator has logged `more` pings beyond those it
  // has logged now.
  bool waitForPings(size_t i, size_t more, double seconds = 20) {
    const size_t target = blades->countLogLines(i, "ping seq=") + more;
    return waitUntil(seconds, [&] { return blades->countLogLines(i, "ping seq=") >= target; });
  }

  HnorvdProcess daemon;
  std::unique_ptr<SimulatedBlades> blades;
};

TEST_F(HnorvdBladeMonitorTest, StoppedBladeGoesOfflineOnceAndComesBackOnce) {
  start(1);
  // The first pass pings the blades in order, from sequence number 1.
  ASSERT_TRUE(blades->waitForLog(1, "ping seq=2 from ")) << daemon.log();
  EXPECT_TRUE(blades->logContains(0, "ping seq=1 from ")) << blades->log(0);
  EXPECT_TRUE(unavailable().empty());

  // Blade 2's daemon goes away under the connection the monitor keeps.
  ASSERT_TRUE(blades->stop(1));
  const std::string lost = "ping: anorvd on vorn blade 0x00020000 returned error ";
  ASSERT_TRUE(daemon.waitForLog(lost)) << daemon.log();
  EXPECT_EQ(unavailable(), std::vector<std::string>{"0x00020000"});
  auto client = std::make_unique<TestClient>(daemon.port(), 1, 5001);
  ASSERT_TRUE(client->initOk) << daemon.log();
  Ptr<NORVCmdReply> refused = client->reserve(processor(2));
  EXPECT_EQ(refused->returnCode, -1);
  EXPECT_EQ(refused->errNo, NORVD_ERR_NOT_RESERVABLE);
  // Later passes find it still gone and say nothing more.
  ASSERT_TRUE(waitForPings(3, 2)) << daemon.log();
  EXPECT_EQ(countLinesContaining(daemon.log(), "0x00020000"), 1u) << daemon.log();

  // A blade daemon on the same address and port again.
  TempDir again;
  ChildProcess blade2(ANORVD_SIM_BINARY,
                      {"--address", SimulatedBlades::address(1), "--port",
                       std::to_string(blades->port()), "--hnorvd_port",
                       std::to_string(daemon.port()), "--log", again.file("blade2.log"),
                       "--workdir", again.file("work")},
                      again.path(), "blade2-again");
  ASSERT_TRUE(waitUntil(10, [&] {
    return readFile(again.file("blade2.log")).find("anorvd-sim ready on ") != std::string::npos;
  })) << blade2.err();
  ASSERT_TRUE(daemon.waitForLog("Vorn Blade 0x00020000 is now online")) << daemon.log();
  EXPECT_TRUE(unavailable().empty());
  EXPECT_EQ(client->reserve(processor(2))->returnCode, 0) << daemon.log();
  ASSERT_TRUE(waitForPings(3, 2)) << daemon.log();
  EXPECT_EQ(countLinesContaining(daemon.log(), "0x00020000"), 2u) << daemon.log();
  EXPECT_EQ(countLinesContaining(daemon.log(), "Vorn Blade 0x00020000 is now online"), 1u);
  // Nothing was said about the blades that stayed.
  for (const char* id : {"0x00010000", "0x00030000", "0x00040000"})
    EXPECT_EQ(countLinesContaining(daemon.log(), id), 0u) << id;

  blade2.signal(SIGTERM);
  EXPECT_TRUE(blade2.wait(10));
}

TEST_F(HnorvdBladeMonitorTest, RefusingBladesAreToldOnceAndListedUnavailable) {
  start(1, {{}, {}, {"--version-mismatch"}, {"--owned-by", "10.11.12.13"}});
  ASSERT_TRUE(waitForPings(2, 3)) << daemon.log();
  ASSERT_TRUE(waitForPings(3, 3)) << daemon.log();
  const std::string log = daemon.log();
  EXPECT_EQ(countLinesContaining(log, "Norv daemon incompatible version with Vorn Blade 0x00030000"), 1u)
      << log;
  EXPECT_EQ(
      countLinesContaining(log, "Vorn Blade 0x00040000 is owned by another hnorvd at IP address 10.11.12.13"),
      1u)
      << log;
  EXPECT_EQ(countLinesContaining(log, "0x00030000"), 1u);
  EXPECT_EQ(countLinesContaining(log, "0x00040000"), 1u);
  EXPECT_EQ(unavailable(), (std::vector<std::string>{"0x00030000", "0x00040000"}));
  auto client = std::make_unique<TestClient>(daemon.port(), 1, 5101);
  ASSERT_TRUE(client->initOk) << daemon.log();
  EXPECT_EQ(client->reserve(processor(3))->errNo, NORVD_ERR_NOT_RESERVABLE);
  EXPECT_EQ(client->reserve(processor(4))->errNo, NORVD_ERR_NOT_RESERVABLE);
  EXPECT_EQ(client->reserve(processor(1))->returnCode, 0) << daemon.log();
}

TEST_F(HnorvdBladeMonitorTest, SigtermDuringALongIntervalEndsPromptly) {
  // Blade 1 would refuse, but no pass comes before the stop.
  start(300, {{"--version-mismatch"}}, {"--loglevel", "debug"});
  ASSERT_TRUE(daemon.waitForLog("Norv Topology Monitor started")) << daemon.log();
  EXPECT_EQ(countLinesContaining(daemon.log(), "BladeMon\tNorv Topology Monitor started"), 1u)
      << daemon.log();
  // Before the first pass every blade counts as online.
  EXPECT_TRUE(unavailable().empty());

  daemon.process().signal(SIGTERM);
  // Far below the interval: the monitor did not sleep it out.
  ASSERT_TRUE(daemon.process().wait(30)) << daemon.log();
  EXPECT_EQ(daemon.process().exitCode(), 0) << daemon.log();
  EXPECT_TRUE(daemon.logContains("Terminating due to signal 15")) << daemon.log();
  EXPECT_FALSE(daemon.logContains("Vorn Blade")) << daemon.log();
  EXPECT_FALSE(blades->logContains(0, "ping seq=")) << blades->log(0);
}

}  // namespace
}  // namespace norvtest
