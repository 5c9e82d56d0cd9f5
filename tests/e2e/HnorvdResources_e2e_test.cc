// The daemon as a process facing hostile peers and exhausted resources:
// whatever a client sends or the system runs out of, the daemon's cost stays
// bounded, it keeps serving and it still stops on SIGTERM.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/GDSIds.h"
#include "e2e/HnorvdProcess.h"
#include "peers/ProtocolClient.h"
#include "support/ChildProcess.h"
#include "support/ProcStatus.h"
#include "support/RawClient.h"

namespace norvtest {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The header of a variable that announces `length` value bytes.
std::string announce(uint16_t id, uint32_t length, bool last) {
  std::string header = wireVariable(id, "", last);
  header[0] = static_cast<char>((last ? 0x80 : 0) | (length >> 24));
  header[1] = static_cast<char>(length >> 16);
  header[2] = static_cast<char>(length >> 8);
  header[3] = static_cast<char>(length);
  return header;
}

size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A client still gets its quit answered.
bool served(int port) {
  try {
    ProtocolClient client("127.0.0.1", port);
    return client.request(makeDatastream({{NORVD_CMD_QUIT, nullptr}}), 10)->returnCode == 0;
  } catch (const std::exception&) {
    return false;
  }
}

bool stopsOnSigterm(HnorvdProcess& d) {
  d.process().signal(SIGTERM);
  const bool ended = d.process().wait(20);
  if (!ended) d.process().signal(SIGKILL);
  return ended && d.process().exitCode() == 0;
}

class HnorvdResourcesTest : public ::testing::Test {
 protected:
  void start(const std::string& config = "") {
    if (!config.empty()) daemon.writeConfig(config);
    daemon.start();
    ASSERT_TRUE(daemon.waitListening()) << daemon.log();
    pid = daemon.process().pid();
  }
  HnorvdProcess daemon;
  pid_t pid = 0;
};

TEST_F(HnorvdResourcesTest, EndlessDatastreamEndsOnlyThatConnectionWithOneLine) {
  start();
  ProtocolClient bystander("127.0.0.1", daemon.port());
  RawClient hostile(daemon.port());
  // Zero-length headers that never carry the end flag: without a cap the
  // daemon would keep every one of them.
  std::string chunk;
  for (int i = 0; i < 8192; ++i) chunk += announce(NORVD_CMD_INIT, 0, false);
  size_t sent = 0;
  try {
    while (sent < (64u << 20)) {
      hostile.send(chunk);
      sent += chunk.size();
    }
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(hostile.waitForClose());
  EXPECT_LT(sent, 8u << 20) << "the connection stayed open";
  ASSERT_TRUE(daemon.waitForLog("sent a datastream of more than 65536 variables")) << daemon.log();
  EXPECT_EQ(countOf(daemon.log(), "sent a datastream of more than"), 1u);
  EXPECT_EQ(bystander.request(makeDatastream({{NORVD_CMD_QUIT, nullptr}}))->returnCode, 0);
}

TEST_F(HnorvdResourcesTest, AnnouncedValuesCostOnlyWhatHasArrived) {
  start();
  const long long before = procStatusBytes(pid, "VmData");
  ASSERT_GT(before, 0);
  // Sixteen idle clients, each announcing a 60 MiB value and sending a few
  // of its bytes.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 16; ++i) {
    idle.emplace_back(new RawClient(daemon.port()));
    idle.back()->send(announce(NORVD_CMD_INIT, 60u << 20, true) + "0123456789");
  }
  ASSERT_TRUE(served(daemon.port()));  // every announcement has been read by now
  const long long after = procStatusBytes(pid, "VmData");
  EXPECT_LT(after - before, 128ll << 20) << "grew by " << (after - before) / 1024 << " KiB";
  // A request of a few MiB is still served whole.
  ProtocolClient big("127.0.0.1", daemon.port());
  GDSDatastream request = makeDatastream({{NORVD_CMD_PING, nullptr}});
  std::string value(4u << 20, 'v');
  request.push_back(new GDSVariable(static_cast<uint32_t>(value.size()), NORVD_CMD_PING_SEQNBR,
                                    value.data()));
  EXPECT_EQ(replyId(*big.request(request)), NORVD_CMD_PING_RSP);
}

TEST_F(HnorvdResourcesTest, HugeOrForgedValuesStayShortAndOnOneLineInTheLog) {
  start();
  const size_t before = daemon.log().size();
  ProtocolClient client("127.0.0.1", daemon.port());
  GDSDatastream request = makeDatastream(
      {{NORVD_CMD_PING, nullptr},
       {NORVD_USERNAME, "joe\nJan 01 00:00:00.000000 (C) [1] hnorvd\tforged"}});
  std::string value(16u << 20, 'v');
  request.push_back(new GDSVariable(static_cast<uint32_t>(value.size()), NORVD_EVENT_DATA,
                                    value.data()));
  EXPECT_EQ(client.request(request)->errNo, -34966);
  ASSERT_TRUE(daemon.waitForLog("Unknown command: [NORVD_CMD_PING:][NORVD_USERNAME:joe"));
  const std::string added = daemon.log().substr(before);
  EXPECT_LT(added.size(), 16u * 1024) << "the log took the value whole";
  EXPECT_EQ(added.find("\nJan 01 00:00:00.000000 (C)"), std::string::npos) << added;
}

// One round trip: the connection is being served.
bool answers(ProtocolClient& client) {
  try {
    return replyId(*client.request(makeDatastream({{NORVD_CMD_PING, nullptr}}), 10)) ==
           NORVD_CMD_PING_RSP;
  } catch (const std::exception&) {
    return false;
  }
}

TEST_F(HnorvdResourcesTest, ConnectionLimitClosesTheClientsBeyondIt) {
  start("max_client_connections = 3\n");
  // The readiness probe's connection must be gone before the count matters.
  ASSERT_TRUE(waitUntil(15, [&] {
    ProtocolClient probe("127.0.0.1", daemon.port());
    return answers(probe);
  }));
  sleep(1);
  std::vector<std::unique_ptr<ProtocolClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back(new ProtocolClient("127.0.0.1", daemon.port()));
    ASSERT_TRUE(answers(*clients.back())) << i << daemon.log();
  }
  ProtocolClient refused("127.0.0.1", daemon.port());
  EXPECT_TRUE(refused.waitForClose(10));
  EXPECT_TRUE(daemon.waitForLog("3 client connections already, closing the connection from 127.0.0.1:"));
  // The served clients are untouched.
  for (auto& client : clients) EXPECT_TRUE(answers(*client));
  // A place frees up: the next client is served.
  EXPECT_EQ(clients[0]->request(makeDatastream({{NORVD_CMD_QUIT, nullptr}}))->returnCode, 0);
  ASSERT_TRUE(clients[0]->waitForClose());
  EXPECT_TRUE(waitUntil(15, [&] { return served(daemon.port()); })) << daemon.log();
}

TEST_F(HnorvdResourcesTest, OutOfDescriptorsBacksOffAndServesAgainOnceFreed) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
  start();
  const int open = procOpenDescriptors(pid);
  ASSERT_GT(open, 0);
  // Room for two clients only.
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(open + 2);
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 6; ++i) clients.emplace_back(new RawClient(daemon.port()));
  ASSERT_TRUE(daemon.waitForLog("GDSSocketMonitor accept: Too many open files")) << daemon.log();
  const long long cpuBefore = procCpuMs(pid);
  sleep(3);
  const long long cpuAfter = procCpuMs(pid);
  // A loop that retried at once would burn a whole processor and write a
  // line on every pass.
  EXPECT_LT(cpuAfter - cpuBefore, 1500) << "busy loop";
  EXPECT_LE(countOf(daemon.log(), "GDSSocketMonitor accept: Too many open files"), 2u)
      << daemon.log();
  clients.clear();
  EXPECT_TRUE(waitUntil(15, [&] { return served(daemon.port()); })) << daemon.log();
  EXPECT_TRUE(stopsOnSigterm(daemon)) << daemon.log();
}

TEST_F(HnorvdResourcesTest, ThreadsThatCannotBeCreatedCloseTheirConnection) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory cannot live under an address-space limit";
  start();
  const long long size = procStatusBytes(pid, "VmSize");
  ASSERT_GT(size, 0);
  // A few connection threads' stacks more, no further.
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(size + (6 << 20));
  ASSERT_EQ(prlimit(pid, RLIMIT_AS, &limit, nullptr), 0);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 40; ++i) clients.emplace_back(new RawClient(daemon.port()));
  ASSERT_TRUE(daemon.waitForLog("cannot start a thread for the connection from 127.0.0.1:", 30))
      << daemon.log();
  // The accept loop is not stuck: refused clients are closed...
  bool closed = false;
  for (int i = 0; i < 3 && !closed; ++i) closed = clients.back()->waitForClose();
  EXPECT_TRUE(closed) << daemon.log();
  // ...and SIGTERM still ends the daemon.
  EXPECT_TRUE(stopsOnSigterm(daemon)) << daemon.log();
}

TEST_F(HnorvdResourcesTest, DeeplyNestedTopologyIsRefusedAtStart) {
  // The example topology with 300,000 levels nested below one processor:
  // such a file used to load cleanly (nothing below a processor is looked
  // at), and destroying its tree at exit overflowed the stack.
  std::string text = readFile(HnorvdProcess::exampleTopology());
  const std::string processor = "<de name='blade1_omx1' type='NORV_DE_OMX' numProcess='2' affinity='0x1'/>";
  const size_t at = text.find(processor);
  ASSERT_NE(at, std::string::npos);
  std::string nest = processor.substr(0, processor.size() - 2) + ">";
  for (int i = 0; i < 300000; ++i) nest += "<de name='x' type='NORV_DE_OMX'>";
  for (int i = 0; i < 300000; ++i) nest += "</de>";
  nest += "</de>";
  text.replace(at, processor.size(), nest);
  const std::string path = daemon.dir().write("deep.config", text);
  daemon.writeConfig("norv_topology_config = " + path + "\n");
  daemon.start();
  ASSERT_TRUE(daemon.process().wait(20)) << daemon.log();
  EXPECT_EQ(daemon.process().exitCode(), 1);
  // Standard error goes to the log by then.
  EXPECT_TRUE(daemon.logContains("elements nested deeper than 64 levels")) << daemon.log();
  EXPECT_TRUE(daemon.logContains("Failed to load topology file " + path)) << daemon.log();
}

TEST_F(HnorvdResourcesTest, SecondInstanceLeavesTheRunningDaemonsPidFileAlone) {
  daemon.start({"--daemon", "y", "--pidfile", daemon.pidPath()});
  ASSERT_TRUE(waitUntil(10, [&] { return !readFile(daemon.pidPath()).empty(); })) << daemon.log();
  ASSERT_TRUE(daemon.waitListening()) << daemon.log();
  const std::string first = readFile(daemon.pidPath());
  const pid_t firstPid = static_cast<pid_t>(std::stol(first));

  HnorvdProcess second;
  second.start({"--daemon", "y", "--pidfile", daemon.pidPath()});
  ASSERT_TRUE(second.waitForLog("pid file " + daemon.pidPath() +
                                " is held by another running hnorvd (pid " +
                                std::to_string(firstPid) + "), not starting"))
      << second.log();
  sleep(1);
  EXPECT_EQ(readFile(daemon.pidPath()), first);
  EXPECT_EQ(kill(firstPid, 0), 0) << "the first daemon still runs";
  EXPECT_TRUE(served(daemon.port()));

  ASSERT_EQ(kill(firstPid, SIGTERM), 0);
  const bool gone = waitUntil(15, [&] { return kill(firstPid, 0) != 0 && errno == ESRCH; });
  if (!gone) kill(firstPid, SIGKILL);
  ASSERT_TRUE(gone) << daemon.log();
  EXPECT_FALSE(fileExists(daemon.pidPath()));
}

}  // namespace
}  // namespace norvtest
