// The daemon as a process on loopback: command line, start-up failures,
// signals and the wire replies of the commands it serves.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/GDSIds.h"
#include "common/GDSSocketServer.h"
#include "common/NORVErrors.h"
#include "e2e/HnorvdProcess.h"
#include "hnorvd/HnorvdOptions.h"
#include "peers/ProtocolClient.h"
#include "support/ChildProcess.h"

namespace norvtest {
namespace {

// The text itself is checked line by line in the options' unit test; here it
// only has to be what the program prints.
std::string usage() {
  std::ostringstream out;
  HnorvdOptions::printUsage(out);
  return out.str();
}

TEST(HnorvdCommandLineTest, BadOptionsPrintUsageAndExitWithoutLogging) {
  TempDir dir;
  const std::string log = dir.file("never.log");
  struct Case {
    std::vector<std::string> args;
    std::string messages;
  };
  const Case cases[] = {
      {{"--log", log, "--loglevel", "verbose"}, "Unrecognized loglevel: verbose\n"},
      {{"--log", log, "--pidfile"}, "Unrecognized argument: --pidfile\n"},
      {{"stray", "--log", "x"},
       "Unrecognized argument: stray\nUnrecognized argument: --log\nUnrecognized argument: x\n"},
      {{"--log", log, "--help"}, ""},
  };
  for (const Case& c : cases) {
    RunResult r = runProgram(HnorvdProcess::binary(), c.args, dir.path());
    EXPECT_EQ(r.exitCode, 1) << c.messages;
    EXPECT_EQ(r.err, c.messages + usage());
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fileExists(log));
  }
}

TEST(HnorvdStartupTest, MissingConfigurationEndsWithStatusOne) {
  HnorvdProcess d;
  d.start({"--config", d.dir().file("absent.conf")});
  ASSERT_TRUE(d.process().wait(10));
  EXPECT_EQ(d.process().exitCode(), 1);
  EXPECT_TRUE(d.logContains("reading " + d.dir().file("absent.conf") +
                            " Can't open properties file: " + d.dir().file("absent.conf")));
}

TEST(HnorvdStartupTest, FaultyTopologyEndsWithStatusOne) {
  HnorvdProcess d;
  d.writeConfig("norv_topology_config = " + std::string(NORV_SOURCE_DIR) +
                "/examples/faulty/duplicate_name.config\n");
  d.start();
  ASSERT_TRUE(d.process().wait(10));
  EXPECT_EQ(d.process().exitCode(), 1);
  EXPECT_TRUE(d.logContains("Correct XML errors and retry"));
}

TEST(HnorvdStartupTest, PortInUseIsReportedAndPidFileRemoved) {
  HnorvdProcess d;
  Ptr<GDSSocketServer> taken(new GDSSocketServer("127.0.0.1", d.port()));
  // Daemon mode: the started process detaches at once, so follow the log
  // and the pid file instead of the child's status.
  d.start({"--daemon", "y", "--pidfile", d.pidPath()});
  ASSERT_TRUE(d.waitForLog("port " + std::to_string(d.port()) +
                           " is already in use, there may be another hnorvd running"))
      << d.log();
  EXPECT_TRUE(waitUntil(10, [&] { return !fileExists(d.pidPath()); }));
}

TEST(HnorvdStartupTest, ConfigurationFileWinsOverPortOption) {
  HnorvdProcess d;
  const int otherPort = freeTcpPort();
  d.start({"--hnorvd_port", std::to_string(otherPort), "--loglevel", "debug"});
  EXPECT_TRUE(d.waitForLog("Listening for client connections on port " +
                           std::to_string(d.port())))
      << d.log();
  EXPECT_TRUE(d.waitListening());
}

TEST(HnorvdStartupTest, PortNumberBeyondThirtyTwoBitsIsInvalid) {
  HnorvdProcess d;
  // The later line wins. Read as a 32-bit long the number saturates and is
  // no port at all; truncating it to an int would listen on port 1.
  d.writeConfig("hnorvd_port = 4294967297\n");
  d.start();
  const bool ended = d.process().wait(10);
  if (!ended) d.process().signal(SIGKILL);
  ASSERT_TRUE(ended) << d.log();
  EXPECT_EQ(d.process().exitCode(), 1);
  EXPECT_TRUE(d.logContains("hnorvd socket error: invalid ip port")) << d.log();
}

TEST(HnorvdSignalTest, SigtermStopsForegroundDaemonWithStatusZero) {
  HnorvdProcess d;
  d.start();
  ASSERT_TRUE(d.waitListening()) << d.log();
  ProtocolClient client("127.0.0.1", d.port());  // a connected client must not hold it up
  d.process().signal(SIGTERM);
  ASSERT_TRUE(d.process().wait(15)) << d.log();
  EXPECT_EQ(d.process().exitCode(), 0);
  EXPECT_TRUE(d.logContains("Terminating due to signal 15, please wait..."));
  EXPECT_TRUE(client.waitForClose(5));
}

TEST(HnorvdSignalTest, SigtermStopsDetachedDaemonAndRemovesPidFile) {
  HnorvdProcess d;
  d.start({"--daemon", "y", "--pidfile", d.pidPath()});
  ASSERT_TRUE(waitUntil(10, [&] { return fileExists(d.pidPath()); })) << d.log();
  ASSERT_TRUE(d.waitListening()) << d.log();
  const pid_t pid = static_cast<pid_t>(std::stol(readFile(d.pidPath())));
  ASSERT_GT(pid, 1);
  EXPECT_NE(pid, d.process().pid());  // the pid of the detached process
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const bool gone = waitUntil(15, [&] { return kill(pid, 0) != 0 && errno == ESRCH; });
  if (!gone) kill(pid, SIGKILL);
  ASSERT_TRUE(gone) << d.log();
  EXPECT_TRUE(d.logContains("Terminating due to signal 15, please wait..."));
  EXPECT_FALSE(fileExists(d.pidPath()));
}

TEST(HnorvdSignalTest, SighupWithBadConfigurationKeepsServing) {
  HnorvdProcess d;
  d.start();
  ASSERT_TRUE(d.waitListening()) << d.log();
  d.dir().write("norvd.conf", "norvd_conf_version = 2\n");
  d.process().signal(SIGHUP);
  ASSERT_TRUE(d.waitForLog("reading config file " + d.configPath() +
                           ": Incompatible norvd.conf version"))
      << d.log();
  EXPECT_TRUE(d.process().running());
  ProtocolClient client("127.0.0.1", d.port());
  Ptr<NORVCmdReply> reply = client.request(makeDatastream({{NORVD_CMD_QUIT, nullptr}}));
  EXPECT_EQ(reply->returnCode, 0);
}

TEST(HnorvdSignalTest, Sigusr1AndSigusr2SwitchDebugTracing) {
  HnorvdProcess d;
  d.start();
  ASSERT_TRUE(d.waitListening()) << d.log();
  ProtocolClient client("127.0.0.1", d.port());
  int serial = 0;
  // Sends a request with a fresh tag and tells whether the daemon traced it:
  // with tracing on the tag is in the receive trace and in the
  // unknown-command line, with tracing off only in the latter.
  auto traced = [&]() -> int {
    const std::string tag = "req-" + std::to_string(++serial);
    client.request(makeDatastream({{NORVD_CMD_PING_SEQNBR, tag.c_str()}}));
    const std::string field = "[NORVD_CMD_PING_SEQNBR:" + tag + "]";
    if (!d.waitForLog("Unknown command: " + field)) return -1;
    const std::string log = d.log();
    int count = 0;
    for (size_t at = log.find(field); at != std::string::npos; at = log.find(field, at + 1))
      ++count;
    return count == 2;
  };
  EXPECT_EQ(traced(), 0);
  d.process().signal(SIGUSR1);
  EXPECT_TRUE(waitUntil(10, [&] { return traced() == 1; })) << d.log();
  d.process().signal(SIGUSR2);
  EXPECT_TRUE(waitUntil(10, [&] { return traced() == 0; })) << d.log();
}

class HnorvdServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon.start();
    ASSERT_TRUE(daemon.waitListening()) << daemon.log();
  }
  HnorvdProcess daemon;
};

TEST_F(HnorvdServingTest, UnknownCommandsFailWithInvalidArgument) {
  struct Case {
    GDSDatastream request;
    uint16_t replyId;
    std::string logged;
  };
  const Case cases[] = {
      {makeDatastream({{NORVD_CMD_PING, nullptr}, {NORVD_CMD_PING_SEQNBR, "7"}}), 0x9800,
       "Unknown command: [NORVD_CMD_PING:][NORVD_CMD_PING_SEQNBR:7]"},
      {makeDatastream({{NORVD_CMD_INIT_RSP, "1"}}), 0x8100,
       "Unknown command: [NORVD_CMD_INIT_RSP:1]"},
      // Only the first variable selects the command.
      {makeDatastream({{NORVD_HE_PID, "12"}, {NORVD_CMD_QUIT, nullptr}}), 0x8007,
       "Unknown command: [NORVD_HE_PID:12][NORVD_CMD_QUIT:]"},
      {makeDatastream({{0x4242, "x"}}), 0xC242, "Unknown command: [Unknown GDSID:x]"},
  };
  ProtocolClient client("127.0.0.1", daemon.port());
  for (const Case& c : cases) {
    Ptr<NORVCmdReply> reply = client.request(c.request);
    EXPECT_EQ(replyId(*reply), c.replyId);
    ASSERT_EQ(reply->datastream.size(), 2u);
    EXPECT_STREQ(reply->datastream[0]->getString(), "0");
    EXPECT_EQ(reply->datastream[1]->getId(), NORVD_CMD_RSP_ERRNO);
    EXPECT_STREQ(reply->datastream[1]->getString(), "-34966");
    EXPECT_EQ(reply->returnCode, -1);
    EXPECT_EQ(reply->errNo, NORVD_ERR_INVALID_ARG);
    EXPECT_TRUE(daemon.waitForLog(c.logged)) << c.logged;
  }
}

TEST_F(HnorvdServingTest, QuitIsAnsweredThenTheConnectionCloses) {
  ProtocolClient client("127.0.0.1", daemon.port());
  Ptr<NORVCmdReply> reply = client.request(makeDatastream({{NORVD_CMD_QUIT, nullptr}}));
  EXPECT_EQ(replyId(*reply), NORVD_CMD_QUIT_RSP);
  ASSERT_EQ(reply->datastream.size(), 1u);
  EXPECT_EQ(reply->datastream[0]->getLength(), 2u);
  EXPECT_STREQ(reply->datastream[0]->getString(), "1");
  EXPECT_EQ(reply->returnCode, 0);
  EXPECT_TRUE(client.waitForClose(10));
}

TEST_F(HnorvdServingTest, ClientThatConnectsAndLeavesLeavesNoTrace) {
  // Let the start-up lines (and the readiness probe) settle first.
  ProtocolClient probe("127.0.0.1", daemon.port());
  probe.request(makeDatastream({{NORVD_CMD_QUIT, nullptr}}));
  ASSERT_TRUE(probe.waitForClose());
  const std::string before = daemon.log();
  {
    ProtocolClient leaving("127.0.0.1", daemon.port());
  }
  // A later client is still served, and by then the first one's thread has
  // seen its end.
  sleep(1);
  ProtocolClient next("127.0.0.1", daemon.port());
  EXPECT_EQ(next.request(makeDatastream({{NORVD_CMD_QUIT, nullptr}}))->returnCode, 0);
  EXPECT_EQ(daemon.log(), before);
}

TEST_F(HnorvdServingTest, FiftyConcurrentClientsGetEveryReplyInOrder) {
  const uint16_t kRequests[] = {0x0600, 0x0700, 0x0800, 0x0E00, 0x1000, 0x7F00};
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 50; ++i) {
    clients.emplace_back([&] {
      try {
        ProtocolClient client("127.0.0.1", daemon.port());
        // All requests go out before any reply is read.
        for (uint16_t id : kRequests) client.send(makeDatastream({{id, nullptr}}));
        for (uint16_t id : kRequests) {
          Ptr<NORVCmdReply> reply = client.receive(30);
          if (replyId(*reply) != (id | 0x8000)) ++failures;
          if (reply->returnCode != (id == 0x7F00 ? 0 : -1)) ++failures;
        }
        if (!client.waitForClose(10)) ++failures;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "client: " << e.what();
        ++failures;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0) << daemon.log();
}

}  // namespace
}  // namespace norvtest
