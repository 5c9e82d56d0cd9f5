// The diagnostic dump and the debug switch against the daemon as a process,
// with simulated blades: the streamed document, blades that are gone or do
// not answer, and debug logging switched by signals and by clients that
// ask for tracing.
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/GDSIds.h"
#include "e2e/LaunchWorld.h"
#include "peers/DumpReader.h"
#include "peers/ProtocolClient.h"
#include "support/ChildProcess.h"
#include "support/TextLines.h"
#include "support/XmlOutline.h"

namespace norvtest {
namespace {

const char kCore1[] = "0x01000000";

class HnorvdDiagnosticsTest : public LaunchWorld {
 protected:
  DumpTranscript dump(const char* options) {
    ProtocolClient client("127.0.0.1", daemon.port());
    return requestDump(*client.socket(), options, 30);
  }

  // How many lines of the daemon's log hold `needle`.
  size_t count(const std::string& needle) const {
    return countLinesContaining(daemon.log(), needle);
  }
  // Sends `sig` and waits until the daemon has logged `needle` once more.
  bool signalAndWait(int sig, const std::string& needle) {
    const size_t before = count(needle);
    daemon.process().signal(sig);
    return waitUntil(10, [&] { return count(needle) > before; });
  }

  // A client registered on core 1 as `pid`, tracing when `trace`.
  std::unique_ptr<ProtocolClient> registered(long pid, bool trace) {
    std::unique_ptr<ProtocolClient> c(new ProtocolClient("127.0.0.1", daemon.port()));
    GDSDatastream init = makeDatastream({{NORVD_CMD_INIT, nullptr},
                                         {NORVD_VERSION_ID, "2.0"},
                                         {NORVD_USERNAME, "joe"},
                                         {NORVD_HE_PID, std::to_string(pid).c_str()},
                                         {NORVD_HE_DEID, kCore1}});
    if (trace) init.push_back(new GDSVariable(NORVD_CMD_INIT_DEBUG, nullptr));
    Ptr<NORVCmdReply> r = c->request(init);
    EXPECT_EQ(replyId(*r), NORVD_CMD_INIT_RSP);
    EXPECT_EQ(r->returnCode, 0) << daemon.log();
    return c;
  }
  // Deregisters it; true when the daemon logged exit's debug-level line.
  // Both exit lines are written before the reply goes out.
  bool exitLoggedAtDebugLevel(ProtocolClient& c, long pid) {
    Ptr<NORVCmdReply> r = c.request(makeDatastream({{NORVD_CMD_EXIT, nullptr},
                                                    {NORVD_HE_DEID, kCore1},
                                                    {NORVD_HE_PID, std::to_string(pid).c_str()}}),
                                    30);
    EXPECT_EQ(r->returnCode, 0) << daemon.log();
    EXPECT_TRUE(daemon.logContains("exit: username=joe pid=" + std::to_string(pid) + " "));
    return daemon.logContains("exit: he_deid=0x01000000, he_pid=" + std::to_string(pid));
  }
  bool tracingNow(long pid) {
    std::unique_ptr<ProtocolClient> c = registered(pid, false);
    return exitLoggedAtDebugLevel(*c, pid);
  }
};

// The document is well-formed, its sections come in the fixed order, the
// blades' parts sit between the daemon's part and the end, and the pieces
// travel as specified: status and the whole daemon part first, the end
// alone and flagged last.
TEST_F(HnorvdDiagnosticsTest, DumpWithoutOptionsHoldsDaemonAndEveryBladeInOrder) {
  start();
  const DumpTranscript t = dump(nullptr);
  ASSERT_GE(t.variables.size(), 3u);
  EXPECT_EQ(t.variables.front().id, NORVD_CMD_DEBUG_RSP);
  EXPECT_EQ(t.variables.front().value, "1");
  EXPECT_EQ(t.count(NORVD_CMD_DEBUG_RSP), 1u);
  EXPECT_EQ(t.variables.size(), t.count(NORVD_CMD_DEBUG_RSP_XML) + 1);
  const std::vector<std::string> pieces = t.pieces();
  EXPECT_EQ(pieces.front().rfind("<NorvD_DIAG version='1.0' >\n<hnorvd version='2.0' >\n", 0),
            0u);
  EXPECT_EQ(pieces.front().substr(pieces.front().size() - 11), "</hnorvd >\n");
  EXPECT_EQ(pieces.back(), "</NorvD_DIAG >\n");
  EXPECT_TRUE(t.variables.back().last);
  for (size_t i = 0; i + 1 < t.variables.size(); ++i) EXPECT_FALSE(t.variables[i].last) << i;

  const std::string doc = t.document();
  const XmlOutline outline = parseXmlOutline(doc);
  ASSERT_TRUE(outline.wellFormed) << outline.error << "\n" << doc;
  EXPECT_EQ(outline.names(0), std::vector<std::string>{"NorvD_DIAG"});
  EXPECT_EQ(outline.names(1),
            (std::vector<std::string>{"hnorvd", "anorvd", "anorvd", "anorvd", "anorvd"}));
  EXPECT_EQ(outline.childrenOf("hnorvd"),
            (std::vector<std::string>{"HeProcessTable", "norvProperties", "norv_topology_mgr"}));
  const std::vector<XmlElement> blades = outline.all("anorvd");
  for (size_t i = 0; i < blades.size(); ++i)
    EXPECT_EQ(blades[i].attribute("address"), SimulatedBlades::address(i));
  EXPECT_LT(doc.find("</hnorvd >\n"), doc.find("<anorvd "));
  EXPECT_LT(doc.rfind("</anorvd >\n"), doc.find("</NorvD_DIAG >\n"));
}

// Log options 1|2: the daemon's log and its rotated files (not the log
// itself twice), in name order, inside the daemon's part; the blades add
// their own logs to theirs.
TEST_F(HnorvdDiagnosticsTest, DumpWithLogOptionsAddsCurrentAndRotatedLogs) {
  daemon.dir().write("hnorvd.log.2", "rotated two\n");
  daemon.dir().write("hnorvd.log.1", "rotated one\n");
  start();
  const DumpTranscript t = dump("3");
  const XmlOutline outline = parseXmlOutline(t.document());
  ASSERT_TRUE(outline.wellFormed) << outline.error;
  EXPECT_EQ(outline.childrenOf("hnorvd"),
            (std::vector<std::string>{"HeProcessTable", "norvProperties", "norv_topology_mgr",
                                      "log_file", "log_file", "log_file"}));
  const std::vector<XmlElement> logs = outline.all("log_file");
  ASSERT_GE(logs.size(), 3u);
  EXPECT_EQ(logs[0].attribute("name"), daemon.logPath());
  EXPECT_EQ(logs[1].attribute("name"), daemon.logPath() + ".1");
  EXPECT_EQ(logs[2].attribute("name"), daemon.logPath() + ".2");
  const std::string doc = t.document();
  EXPECT_NE(doc.find("hnorvd starting, pid: ["), std::string::npos) << "the current log's text";
  EXPECT_LT(doc.find("rotated one\n"), doc.find("rotated two\n"));
  EXPECT_EQ(outline.names(1).size(), 5u);
  const std::vector<std::string> bladeChildren = outline.childrenOf("anorvd");
  ASSERT_FALSE(bladeChildren.empty());
  EXPECT_EQ(bladeChildren.back(), "log_file") << "the blade's own log";
}

// A blade that is gone leaves only its part out.
TEST_F(HnorvdDiagnosticsTest, DumpCompletesWithABladeStopped) {
  start();
  ASSERT_TRUE(blades->stop(1));
  const DumpTranscript t = dump(nullptr);
  const XmlOutline outline = parseXmlOutline(t.document());
  ASSERT_TRUE(outline.wellFormed) << outline.error;
  std::vector<std::string> addresses;
  for (const XmlElement& b : outline.all("anorvd")) addresses.push_back(b.attribute("address"));
  EXPECT_EQ(addresses, (std::vector<std::string>{SimulatedBlades::address(0),
                                                 SimulatedBlades::address(2),
                                                 SimulatedBlades::address(3)}));
}

// A blade that takes the request and never answers is given up after three
// receive time-outs (norvd_receive_timeout is 1 here); the others follow.
TEST_F(HnorvdDiagnosticsTest, BladeThatNeverAnswersNoLongerHoldsTheDump) {
  const std::vector<std::string> silent = {"--no-answer", "debug"};
  start({silent});
  const DumpTranscript t = dump(nullptr);
  const XmlOutline outline = parseXmlOutline(t.document());
  ASSERT_TRUE(outline.wellFormed) << outline.error;
  EXPECT_EQ(outline.all("anorvd").size(), 3u);
  EXPECT_EQ(outline.all("anorvd")[0].attribute("address"), SimulatedBlades::address(1));
  EXPECT_TRUE(daemon.logContains("norvd_he_diag: no answer from " + SimulatedBlades::address(0) +
                                 ":" + std::to_string(blades->port()) + " in 3 seconds"))
      << daemon.log();
  EXPECT_TRUE(blades->logContains(0, "left unanswered (--no-answer)"));
}

// SIGUSR1 turns debug-level lines on, here and on every blade; SIGUSR2 turns
// them off again.
TEST_F(HnorvdDiagnosticsTest, SignalsSwitchDebugLogging) {
  start();
  EXPECT_FALSE(tracingNow(3001));
  ASSERT_TRUE(signalAndWait(SIGUSR1, "debug: debug logging on")) << daemon.log();
  EXPECT_TRUE(tracingNow(3002));
  for (size_t i = 0; i < blades->size(); ++i)
    EXPECT_TRUE(blades->waitForLog(i, "debug 1: debug logging on")) << i;
  ASSERT_TRUE(signalAndWait(SIGUSR2, "debug: debug logging off")) << daemon.log();
  EXPECT_FALSE(tracingNow(3003));
  for (size_t i = 0; i < blades->size(); ++i)
    EXPECT_TRUE(blades->waitForLog(i, "debug 0: debug logging off")) << i;
}

// A client that registered asking for tracing keeps debug lines on through
// SIGUSR2; its exit switches them off.
TEST_F(HnorvdDiagnosticsTest, TracingClientKeepsDebugOnUntilItExits) {
  start();
  std::unique_ptr<ProtocolClient> tracer = registered(4001, true);
  EXPECT_TRUE(daemon.logContains("debug: debug logging on"));
  ASSERT_TRUE(signalAndWait(SIGUSR2, "debug: debug logging stays on")) << daemon.log();
  EXPECT_TRUE(daemon.logContains(
      "debug: debug logging stays on, 1 registered client(s) asked for tracing"));
  EXPECT_TRUE(tracingNow(4002));

  const size_t offBefore = count("debug: debug logging off");
  EXPECT_TRUE(exitLoggedAtDebugLevel(*tracer, 4001));
  EXPECT_EQ(count("debug: debug logging off"), offBefore + 1) << daemon.log();
  EXPECT_FALSE(tracingNow(4003));
}

}  // namespace
}  // namespace norvtest
