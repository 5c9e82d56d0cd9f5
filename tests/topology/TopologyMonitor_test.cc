// The blade monitor against fake blade daemons on 127.0.0.2, 127.0.0.3, ...:
// what it sends, how it marks blades and their processors, what it tells the
// operator (once per change), and how it stops.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/GDSDatastream.h"
#include "common/GDSIds.h"
#include "common/GDSSocketClient.h"
#include "common/GDSSocketServer.h"
#include "common/Log.h"
#include "common/NORVCmd.h"
#include "common/NORVCmdReply.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"
#include "common/Thread.h"
#include "peers/EchoService.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/PropertyOverride.h"
#include "topology/TopologyText.h"
#include "topology/TopologyWorld.h"

namespace norvtest {
namespace {

constexpr uint32_t kCore1 = 0x01000000;

std::string bladeAddress(int b) { return "127.0.0." + std::to_string(b + 1); }
uint32_t bladeId(int b) { return static_cast<uint32_t>(b) << 16; }
// Processor p of blade b as core 1 sees it.
uint32_t visibleProcessor(int b, int p) {
  return kCore1 | bladeId(b) | (static_cast<uint32_t>(p) << 8);
}

// Host h with core c1; blades b1..bN on 127.0.0.2.., each with `processors`
// processors, all reservable by c1 and connected to it.
std::string monitorTopology(int blades, int processors) {
  std::string xml = "<Norv_Topology version='2.0'><hardware>"
                    "<de name='h' type='NORV_DE_KALVEX'><de name='c1' type='NORV_DE_KALVEX_CORE'/>"
                    "</de>";
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int b = 1; b <= blades; ++b) {
    xml += "<de name='b" + std::to_string(b) + "' type='NORV_DE_VORNBLADE'>";
    for (int p = 1; p <= processors; ++p) {
      xml += "<de name='" + processorName(b, p) + "' type='NORV_DE_OMX'/>";
      pairs.emplace_back("c1", processorName(b, p));
    }
    xml += "</de>";
  }
  xml += "</hardware><processManagement><mgtDe deName='h' fabric='IP' connInfo='127.0.0.1'/>";
  for (int b = 1; b <= blades; ++b)
    xml += "<mgtDe deName='b" + std::to_string(b) + "' fabric='IP' connInfo='" + bladeAddress(b) +
           "'/>";
  xml += "</processManagement><topology>";
  for (int b = 1; b <= blades; ++b)
    xml += "<canReserve he='c1' ae='b" + std::to_string(b) + "'/>";
  xml += "</topology><communications><fabrics default='IP'><fabric type='IP' device='TCP'/>"
         "</fabrics>" +
         connectionsXml(allFabrics(pairs, {"IP"})) + "</communications></Norv_Topology>\n";
  return xml;
}

// How a fake blade answers a ping.
enum class Answer { kSuccess, kVersionMismatch, kOwnedAt, kOwned, kError, kSilent };

// A blade daemon that answers pings as told and records every request it
// gets. Listens from start() to stop(); started again on the same address
// and port it stands for a blade daemon that came back. Used by the test's
// thread; the records are taken under a lock because the serving threads
// write them.
class FakeBlade {
 public:
  FakeBlade(int blade, int port) : _address(bladeAddress(blade)), _port(port) {}
  ~FakeBlade() { stop(); }
  FakeBlade(const FakeBlade&) = delete;
  FakeBlade& operator=(const FakeBlade&) = delete;

  // `value`: the owner's address for kOwnedAt, the error number for kError.
  void start(Answer answer, const std::string& value = "") {
    _listener = new GDSSocketServer(_address.c_str(), _port);
    _monitor = std::make_unique<EchoMonitor>(
        _listener, [this, answer, value](const GDSDatastream& request) {
          {
            std::lock_guard<std::mutex> hold(_mutex);
            _requests.push_back(request);
          }
          return reply(request, answer, value);
        });
    _monitor->setJoinable(true);
    _monitor->start();
  }

  // Stops listening and ends every connection it served.
  void stop() {
    if (_monitor == nullptr) return;
    _listener->shutdown();
    _monitor->stop(Thread::THREAD_JOIN);
    _monitor.reset();
    _listener = nullptr;
  }

  std::vector<GDSDatastream> requests() const {
    std::lock_guard<std::mutex> hold(_mutex);
    return _requests;
  }
  size_t pings() const { return requests().size(); }
  // The sequence numbers of the pings received, in order.
  std::vector<uint32_t> sequenceNumbers() const {
    std::vector<uint32_t> out;
    for (const GDSDatastream& ds : requests()) {
      const Ptr<GDSVariable> seq = ds.find(NORVD_CMD_PING_SEQNBR);
      out.push_back(seq.isNull() ? 0 : readUnsigned32(seq->getString(), 10));
    }
    return out;
  }
  // The local address the monitor's connections to this blade come from:
  // what the kernel picks for any connection from this host to it.
  std::string addressSeenFromHost() const {
    GDSSocketClient probe(_address.c_str(), _port);
    return probe.localAddress();
  }

 private:
  static GDSDatastream reply(const GDSDatastream& request, Answer answer,
                             const std::string& value) {
    const NORVCmd cmd(request, Ptr<GDSSocket>());
    switch (answer) {
      case Answer::kSuccess: {
        GDSDatastream ds = NORVCmdReply(cmd, NORVCmdReply::kSuccess, 0).datastream;
        const Ptr<GDSVariable> seq = request.find(NORVD_CMD_PING_SEQNBR);
        if (!seq.isNull())
          ds.push_back(new GDSVariable(NORVD_CMD_PING_RSP_SEQNBR, seq->getString()));
        return ds;
      }
      case Answer::kVersionMismatch:
        return NORVCmdReply(cmd, NORVCmdReply::kFailure, NORVD_ERR_VERSION_MISMATCH).datastream;
      case Answer::kOwnedAt: {
        GDSDatastream ds =
            NORVCmdReply(cmd, NORVCmdReply::kFailure, NORVD_ERR_OWNED_BY_OTHER).datastream;
        ds.push_back(new GDSVariable(NORVD_HNORVD_IP, value.c_str()));
        return ds;
      }
      case Answer::kOwned:
        return NORVCmdReply(cmd, NORVCmdReply::kFailure, NORVD_ERR_OWNED_BY_OTHER).datastream;
      case Answer::kError:
        return NORVCmdReply(cmd, NORVCmdReply::kFailure, readSigned32(value.c_str(), 10))
            .datastream;
      case Answer::kSilent:
        break;
    }
    return GDSDatastream();
  }

  const std::string _address;
  const int _port;
  Ptr<GDSSocketServer> _listener;
  std::unique_ptr<EchoMonitor> _monitor;
  mutable std::mutex _mutex;
  std::vector<GDSDatastream> _requests;  // guarded by _mutex
};

// How many captured messages are exactly `text`.
size_t countMessages(const LogCapture& log, const std::string& text) {
  size_t n = 0;
  for (const std::string& m : log.messages())
    if (m == text) ++n;
  return n;
}

// The captured messages that tell the operator about blades.
std::vector<std::string> bladeMessages(const LogCapture& log) {
  std::vector<std::string> out;
  for (const std::string& m : log.messages()) {
    if (m.find("Vorn Blade") != std::string::npos || m.find("vorn blade") != std::string::npos)
      out.push_back(m);
  }
  return out;
}

// Whether another thread can still write a log line: a monitor that ended
// while holding the log lock would block it for good. Bounded, so that a
// test fails instead of hanging.
bool logStillWorks(const LogCapture& log, const std::string& text) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread writer([done, text] {
    Log::get() << LogLevel(LOG_NOTICE) << text << endlog;
    done->store(true);
  });
  if (!waitUntil(10, [&] { return done->load(); })) {
    writer.detach();
    return false;
  }
  writer.join();
  return log.contains(text);
}

bool bladeOnline(Norv_Topology_Mgr& mgr, int b) {
  const Norv_Topology_VornBlade& blade = mgr.blades.at(static_cast<size_t>(b - 1));
  return blade.online;
}

// Whether the blade and every one of its processors are `online`.
bool wholeBladeIs(Norv_Topology_Mgr& mgr, int b, bool online) {
  const Norv_Topology_VornBlade& blade = mgr.blades.at(static_cast<size_t>(b - 1));
  if (blade.online != online) return false;
  for (const Norv_Topology_Omx& omx : blade.processors)
    if (omx.online != online) return false;
  return true;
}

class TopologyMonitorTest : public ::testing::Test {
 protected:
  // A topology of `blades` blades with `processors` processors each, and a
  // fake blade object for each (not yet listening).
  void build(int blades, int processors = 2) {
    for (int b = 1; b <= blades; ++b) fakes.push_back(std::make_unique<FakeBlade>(b, port));
    world = std::make_unique<TopologyWorld>(monitorTopology(blades, processors));
  }
  Norv_Topology_Mgr& mgr() { return *world->mgr; }
  FakeBlade& fake(int b) { return *fakes.at(static_cast<size_t>(b - 1)); }
  // As main starts it.
  void startMonitor() {
    mgr().monitor.setJoinable(true);
    mgr().monitor.setName("BladeMon");
    mgr().monitor.mgr = &mgr();
    mgr().monitor.start();
  }
  // Waits until blade b has received `more` pings beyond those it has now:
  // a blade listed after others shows that whole passes went by.
  bool waitForPings(int b, size_t more, double seconds = 20) {
    const size_t target = fake(b).pings() + more;
    return waitUntil(seconds, [&] { return fake(b).pings() >= target; });
  }

  const int port = freeTcpPort("127.0.0.2");
  PropertyOverride receiveTimeout{"norvd_receive_timeout", "1"};
  PropertyOverride anorvdPort{"anorvd_port", std::to_string(port)};
  PropertyOverride interval{"blade_monitor_interval", "1"};
  LogCapture log;
  std::vector<std::unique_ptr<FakeBlade>> fakes;
  // Last, so that its manager stops the monitor before anything it uses goes.
  std::unique_ptr<TopologyWorld> world;
};

TEST_F(TopologyMonitorTest, PingsCarryTheirVariablesAndNumbersRiseAcrossBladesAndPasses) {
  // Blade 2 is down: it takes no sequence number, since none is used
  // without a connection.
  build(3);
  fake(1).start(Answer::kSuccess);
  fake(3).start(Answer::kSuccess);
  startMonitor();
  ASSERT_TRUE(waitForPings(3, 3)) << log.text();

  const std::vector<uint32_t> first = fake(1).sequenceNumbers();
  const std::vector<uint32_t> third = fake(3).sequenceNumbers();
  ASSERT_GE(first.size(), 3u);
  ASSERT_GE(third.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(first[i], 2 * i + 1) << i;
    EXPECT_EQ(third[i], 2 * i + 2) << i;
  }

  const std::string ownAddress = fake(1).addressSeenFromHost();
  for (int b : {1, 3}) {
    for (const GDSDatastream& ds : fake(b).requests()) {
      ASSERT_EQ(ds.size(), 4u);
      EXPECT_EQ(ds[0]->getId(), NORVD_CMD_PING);
      EXPECT_EQ(ds[0]->getLength(), 0u);
      EXPECT_EQ(ds[1]->getId(), NORVD_CMD_PING_SEQNBR);
      EXPECT_EQ(ds[2]->getId(), NORVD_VERSION_ID);
      EXPECT_STREQ(ds[2]->getString(), "2.0");
      EXPECT_EQ(ds[3]->getId(), NORVD_HNORVD_IP);
      EXPECT_EQ(ds[3]->getString(), ownAddress);
    }
  }
  EXPECT_TRUE(wholeBladeIs(mgr(), 1, true));
  EXPECT_TRUE(wholeBladeIs(mgr(), 2, false));
  EXPECT_TRUE(wholeBladeIs(mgr(), 3, true));
  EXPECT_EQ(bladeMessages(log),
            std::vector<std::string>{"Vorn Blade 0x00020000 is no longer online"});
  // The thread's lines carry its name.
  EXPECT_NE(log.text().find(" BladeMon\tNorv Topology Monitor started\n"), std::string::npos)
      << log.text();
}

TEST_F(TopologyMonitorTest, ABladeIsToldLostAndBackOncePerChange) {
  // Blade 2 answers throughout: its pings show the passes going by.
  build(2);
  fake(2).start(Answer::kSuccess);
  startMonitor();
  const std::string lost = "Vorn Blade 0x00010000 is no longer online";
  const std::string back = "Vorn Blade 0x00010000 is now online";

  // Down from the start.
  ASSERT_TRUE(waitUntil(20, [&] { return log.contains(lost); })) << log.text();
  EXPECT_TRUE(wholeBladeIs(mgr(), 1, false));
  EXPECT_TRUE(wholeBladeIs(mgr(), 2, true));
  EXPECT_EQ(mgr().offline_blades(), std::vector<uint32_t>{bladeId(1)});
  for (uint32_t id : {visibleProcessor(1, 1), visibleProcessor(1, 2), kCore1 | bladeId(1)}) {
    errno = 0;
    EXPECT_EQ(mgr().reserve(77, {id}), 1) << std::hex << id;
    EXPECT_EQ(errno, NORVD_ERR_NOT_RESERVABLE) << std::hex << id;
  }
  ASSERT_TRUE(waitForPings(2, 2));
  EXPECT_EQ(countMessages(log, lost), 1u) << log.text();

  // Back.
  fake(1).start(Answer::kSuccess);
  ASSERT_TRUE(waitUntil(20, [&] { return log.contains(back); })) << log.text();
  EXPECT_TRUE(wholeBladeIs(mgr(), 1, true));
  EXPECT_TRUE(mgr().offline_blades().empty());
  EXPECT_EQ(mgr().reserve(77, {visibleProcessor(1, 1)}), 0);
  EXPECT_EQ(mgr().release(77, {}), 0);
  ASSERT_TRUE(waitForPings(2, 2));
  EXPECT_EQ(countMessages(log, back), 1u) << log.text();
  EXPECT_GE(fake(1).pings(), 2u);

  // Gone again while its connection was kept: the ping on it fails.
  fake(1).stop();
  ASSERT_TRUE(waitUntil(20, [&] { return !bladeOnline(mgr(), 1); })) << log.text();
  EXPECT_TRUE(wholeBladeIs(mgr(), 1, false));
  ASSERT_TRUE(waitForPings(2, 2));
  const std::vector<std::string> told = bladeMessages(log);
  ASSERT_EQ(told.size(), 3u) << log.text();
  EXPECT_EQ(told[0], lost);
  EXPECT_EQ(told[1], back);
  const std::string prefix = "ping: anorvd on vorn blade 0x00010000 returned error ";
  ASSERT_EQ(told[2].compare(0, prefix.size(), prefix), 0) << told[2];
  const int err = readSigned32(told[2].c_str() + prefix.size(), 10);
  EXPECT_TRUE(err == EPIPE || err == ECONNRESET || err == ESPIPE) << err;
  EXPECT_TRUE(wholeBladeIs(mgr(), 2, true));
}

TEST_F(TopologyMonitorTest, EachRefusalIsToldOnceAndTakesTheBladeOffline) {
  struct Case {
    Answer answer;
    std::string value;
    std::string line;
  };
  const Case cases[] = {
      {Answer::kVersionMismatch, "", "Norv daemon incompatible version with Vorn Blade 0x00010000"},
      {Answer::kOwnedAt, "10.20.30.40",
       "Vorn Blade 0x00020000 is owned by another hnorvd at IP address 10.20.30.40"},
      {Answer::kOwned, "", "Vorn Blade 0x00030000 is owned by another hnorvd"},
      {Answer::kError, "-34980", "ping: anorvd on vorn blade 0x00040000 returned error -34980"},
      {Answer::kError, "28", "ping: anorvd on vorn blade 0x00050000 returned error 28"},
      // No answer within the receive time-out.
      {Answer::kSilent, "", "ping: anorvd on vorn blade 0x00060000 returned error 110"},
  };
  const int count = static_cast<int>(sizeof cases / sizeof cases[0]);
  const int healthy = count + 1;
  build(healthy, 1);
  for (int b = 1; b <= count; ++b) fake(b).start(cases[b - 1].answer, cases[b - 1].value);
  fake(healthy).start(Answer::kSuccess);
  startMonitor();
  ASSERT_TRUE(waitForPings(healthy, 3, 30)) << log.text();

  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.line);
  EXPECT_EQ(bladeMessages(log), expected);
  for (int b = 1; b <= count; ++b) {
    SCOPED_TRACE(cases[b - 1].line);
    EXPECT_TRUE(wholeBladeIs(mgr(), b, false));
    // Asked again on every pass; the silent blade only hears the later
    // pings because each pass after a failure connects afresh.
    EXPECT_GE(fake(b).pings(), 3u);
  }
  EXPECT_TRUE(wholeBladeIs(mgr(), healthy, true));
  EXPECT_EQ(mgr().offline_blades(),
            (std::vector<uint32_t>{bladeId(1), bladeId(2), bladeId(3), bladeId(4), bladeId(5),
                                   bladeId(6)}));
}

TEST_F(TopologyMonitorTest, DisabledIntervalIsToldOnceAndPingsNothingUntilSwitchedOn) {
  // A negative interval means nothing sensible; it is taken as "off".
  for (const char* off : {"0", "-5"}) {
    SCOPED_TRACE(off);
    fakes.clear();
    world.reset();
    LogCapture passLog;
    norvProperties().set("blade_monitor_interval", off);
    build(1);
    fake(1).start(Answer::kSuccess);
    startMonitor();
    ASSERT_TRUE(waitUntil(10, [&] { return passLog.contains("Norv Topology Monitor is disabled"); }));
    // Long enough for several looks at the interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(countMessages(passLog, "Norv Topology Monitor is disabled"), 1u) << passLog.text();
    EXPECT_EQ(fake(1).pings(), 0u);

    norvProperties().set("blade_monitor_interval", "1");
    ASSERT_TRUE(waitForPings(1, 1)) << passLog.text();
    EXPECT_EQ(countMessages(passLog, "Vorn Blade monitoring is enabled"), 1u) << passLog.text();
    EXPECT_EQ(countMessages(passLog, "Norv Topology Monitor is disabled"), 1u);

    // Switched off again: told again, and the pings stop.
    norvProperties().set("blade_monitor_interval", off);
    ASSERT_TRUE(waitUntil(10, [&] {
      return countMessages(passLog, "Norv Topology Monitor is disabled") == 2;
    })) << passLog.text();
    const size_t pings = fake(1).pings();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(fake(1).pings(), pings);
    world.reset();
  }
}

TEST_F(TopologyMonitorTest, StopEndsTheThreadWhereverItWaitsAndLeavesNothingHeld) {
  struct Case {
    const char* interval;
    int how;
  };
  const Case cases[] = {
      {"3600", Thread::THREAD_JOIN},
      {"3600", Thread::THREAD_JOIN | Thread::THREAD_CANCEL},
      {"0", Thread::THREAD_JOIN},
      {"0", Thread::THREAD_JOIN | Thread::THREAD_CANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.interval) + " how=" + std::to_string(c.how));
    fakes.clear();
    world.reset();
    LogCapture passLog;
    norvProperties().set("blade_monitor_interval", c.interval);
    build(1);
    fake(1).start(Answer::kSuccess);
    startMonitor();
    ASSERT_TRUE(waitUntil(10, [&] { return passLog.contains("Norv Topology Monitor started"); }));
    // Let it settle into its sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto begin = std::chrono::steady_clock::now();
    mgr().monitor.stop(c.how);
    // Far below the interval: it did not sleep it out.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    EXPECT_FALSE(mgr().monitor.hasThread());
    EXPECT_EQ(mgr().monitor.getState(), Thread::kIdle);
    if (!(c.how & Thread::THREAD_CANCEL)) {
      // Without a cancel it can only have ended by seeing the request.
      EXPECT_TRUE(passLog.contains("Norv Topology Monitor ending")) << passLog.text();
    }
    EXPECT_EQ(mgr().lock.TryLock(), 0);
    mgr().lock.Unlock(true);
    EXPECT_TRUE(logStillWorks(passLog, "written after the monitor stopped"));
    EXPECT_EQ(fake(1).pings(), 0u);
    world.reset();
  }
}

TEST_F(TopologyMonitorTest, CancelDuringAPingLetsThePingFinishAndReleasesTheLock) {
  PropertyOverride slow("norvd_receive_timeout", "2");
  build(1);
  fake(1).start(Answer::kSilent);
  startMonitor();
  // The monitor now waits for the answer, holding the manager's lock.
  ASSERT_TRUE(waitForPings(1, 1)) << log.text();
  mgr().monitor.stop(Thread::THREAD_JOIN | Thread::THREAD_CANCEL);

  EXPECT_FALSE(mgr().monitor.hasThread());
  // The ping ran to its time-out and its outcome was recorded.
  EXPECT_EQ(bladeMessages(log),
            std::vector<std::string>{"ping: anorvd on vorn blade 0x00010000 returned error 110"});
  EXPECT_TRUE(wholeBladeIs(mgr(), 1, false));
  EXPECT_EQ(mgr().lock.TryLock(), 0);
  mgr().lock.Unlock(true);
  EXPECT_TRUE(logStillWorks(log, "written after the canceled ping"));
}

}  // namespace
}  // namespace norvtest
