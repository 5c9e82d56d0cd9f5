#include "hnorvd/DiagnosticDump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/GDSIds.h"
#include "common/GDSSocketClient.h"
#include "common/GDSSocketConnection.h"
#include "common/GDSSocketServer.h"
#include "common/NORVCmdReply.h"
#include "common/Thread.h"
#include "hnorvd/FakeBlades.h"
#include "hnorvd/HeProcessTable.h"
#include "hnorvd/RegisteredClient.h"
#include "hnorvd/UseTopology.h"
#include "peers/DumpReader.h"
#include "support/LogCapture.h"
#include "support/PropertyOverride.h"
#include "support/TempDir.h"
#include "support/XmlOutline.h"
#include "topology/TopologyWorld.h"

namespace {

using norvtest::AnswerFn;
using norvtest::DumpTranscript;
using norvtest::FakeBlades;
using norvtest::LogCapture;
using norvtest::PropertyOverride;
using norvtest::RegisteredClient;
using norvtest::TempDir;
using norvtest::TopologyWorld;
using norvtest::UseTopology;
using norvtest::XmlOutline;

const char kHead[] = "<NorvD_DIAG version='1.0' >\n<hnorvd version='2.0' >\n";
const char kEnd[] = "</NorvD_DIAG >\n";

// A blade's answer to the dump request: its status, its part in two
// pieces and, between them, a variable of another kind that must not reach
// the client.
AnswerFn answeringBlade(const std::string& name) {
  return [name](const GDSDatastream& request) {
    GDSDatastream out = NORVCmdReply(NORVCmd(request, Ptr<GDSSocket>()), 0, 0).datastream;
    out.push_back(new GDSVariable(NORVD_CMD_DEBUG_RSP_XML, ("<anorvd name='" + name + "' >\n").c_str()));
    out.push_back(new GDSVariable(NORVD_AE_PID, "4242"));
    out.push_back(new GDSVariable(NORVD_CMD_DEBUG_RSP_XML, "</anorvd >\n"));
    return out;
  };
}

// Accepts the connection and never answers.
AnswerFn silentBlade() {
  return [](const GDSDatastream&) { return GDSDatastream(); };
}

// Runs a dump on its own Thread, as a connection server would: the dump,
// then its reply as the final datastream on the same connection.
class DumpThread : public Thread {
 public:
  DumpThread(const Ptr<GDSSocket>& socket, const GDSDatastream& request, unsigned char options,
             bool stopRequestedFirst)
      : _socket(socket), _request(request), _options(options), _stopFirst(stopRequestedFirst) {
    setJoinable(true);
  }
  ~DumpThread() override { stop(THREAD_JOIN); }

  int run() override {
    if (_stopFirst) stop(0);
    try {
      Ptr<NORVCmd> cmd(new NORVCmd(_request, _socket));
      NORVCmdReplyPtr reply = norvd_he_diag(*cmd, _options);
      _socket->sendDatastream(reply->datastream, true);
    } catch (const GDSSocket::Error& e) {
      failure = e.what();
      _socket->shutdown();
    }
    return 0;
  }

  std::string failure;  // read after the join

 private:
  const Ptr<GDSSocket> _socket;
  const GDSDatastream _request;
  const unsigned char _options;
  const bool _stopFirst;
};

// The daemon's topology with two blades, a client connection on loopback
// and the daemon's end of it.
class DiagnosticDumpTest : public testing::Test {
 protected:
  DiagnosticDumpTest()
      : world(norvtest::twoBladeTopology()),
        use(world.mgr.get()),
        timeout("norvd_receive_timeout", "1") {
    Ptr<GDSSocketServer> listener(new GDSSocketServer("127.0.0.1", 0));
    client = new GDSSocketClient("127.0.0.1", std::atoi(listener->localPort().c_str()));
    listener->accept(daemonEnd);
  }

  DumpTranscript dump(unsigned char options, bool stopRequestedFirst = false) {
    GDSDatastream request;
    request.push_back(new GDSVariable(NORVD_CMD_DEBUG, "2"));
    if (options != 0)
      request.push_back(
          new GDSVariable(NORVD_CMD_DEBUG_DUMP_OPTIONS, std::to_string(options).c_str()));
    DumpThread thread(Ptr<GDSSocket>(daemonEnd), request, options, stopRequestedFirst);
    thread.start();
    DumpTranscript t;
    try {
      t = norvtest::readDump(*client, 30);
    } catch (const GDSSocket::Error& e) {
      ADD_FAILURE() << "reading the dump: " << e.what();
    }
    thread.stop(Thread::THREAD_JOIN);
    EXPECT_EQ(thread.failure, "");
    return t;
  }

  LogCapture capture;
  TopologyWorld world;
  UseTopology use;
  PropertyOverride timeout;
  Ptr<GDSSocketClient> client;
  Ptr<GDSSocketConnection> daemonEnd;
};

// Without options: the status and the whole daemon part in the first
// datastream, each piece of a reachable blade on its own (anything else it
// sends dropped), then the end alone and flagged last. An unreachable blade
// is simply missing.
TEST_F(DiagnosticDumpTest, StreamsStatusDaemonPartBladePartsThenTheEnd) {
  RegisteredClient registered(0x01000000, 4711, true);
  PropertyOverride marker("diag_marker", "present");
  FakeBlades blades({answeringBlade("b1"), nullptr});
  const DumpTranscript t = dump(0);

  ASSERT_EQ(t.variables.size(), 5u);
  EXPECT_EQ(t.variables[0].id, NORVD_CMD_DEBUG_RSP);
  EXPECT_EQ(t.variables[0].value, "1");
  const std::string& daemonPart = t.variables[1].value;
  EXPECT_EQ(t.variables[1].id, NORVD_CMD_DEBUG_RSP_XML);
  EXPECT_EQ(daemonPart.rfind(kHead, 0), 0u) << daemonPart;
  EXPECT_EQ(daemonPart.substr(daemonPart.size() - 11), "</hnorvd >\n");
  EXPECT_EQ(t.variables[2].value, "<anorvd name='b1' >\n");
  EXPECT_EQ(t.variables[3].value, "</anorvd >\n");
  EXPECT_EQ(t.variables[4].value, kEnd);
  EXPECT_EQ(t.count(NORVD_CMD_DEBUG_RSP_XML), 4u) << "the blade's other variable is dropped";
  for (size_t i = 0; i < 4; ++i) EXPECT_FALSE(t.variables[i].last) << i;
  EXPECT_TRUE(t.variables[4].last);

  const XmlOutline outline = norvtest::parseXmlOutline(t.document());
  ASSERT_TRUE(outline.wellFormed) << outline.error << "\n" << t.document();
  EXPECT_EQ(outline.names(0), std::vector<std::string>{"NorvD_DIAG"});
  EXPECT_EQ(outline.names(1), (std::vector<std::string>{"hnorvd", "anorvd"}));
  EXPECT_EQ(outline.names(2), (std::vector<std::string>{"HeProcessTable", "norvProperties",
                                                         "norv_topology_mgr"}));
  const std::vector<norvtest::XmlElement> clients = outline.all("HeProcess");
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].attribute("hePid"), "4711");
  EXPECT_EQ(clients[0].attribute("debugTrace"), "1");
  bool markerSeen = false;
  for (const norvtest::XmlElement& p : outline.all("property"))
    markerSeen |= p.attribute("name") == "diag_marker" && p.attribute("value") == "present";
  EXPECT_TRUE(markerSeen);
}

// Log options: a piece is sent before each log section, so the current log
// and the rotated ones travel apart; the rotated files come in name order
// and the current log (the prefix alone) is not among them.
TEST_F(DiagnosticDumpTest, LogSectionsTravelAsTheirOwnPiecesInOrder) {
  const std::string current = capture.path();
  capture.dir().write("test.log.2", "rotated two\n");
  capture.dir().write("test.log.1", "rotated one\n");
  FakeBlades blades({nullptr, nullptr});
  const DumpTranscript t = dump(kDumpCurrentLog | kDumpRotatedLogs);

  ASSERT_EQ(t.count(NORVD_CMD_DEBUG_RSP), 1u);
  EXPECT_EQ(t.variables[0].id, NORVD_CMD_DEBUG_RSP);
  const std::vector<std::string> pieces = t.pieces();
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0].find("<log_file"), std::string::npos);
  EXPECT_EQ(pieces[1].rfind("<log_file name='" + current + "' >\n", 0), 0u) << pieces[1];
  EXPECT_EQ(pieces[2].rfind("<log_file name='" + current + ".1' >\n", 0), 0u) << pieces[2];
  EXPECT_EQ(pieces[2].substr(pieces[2].size() - 11), "</hnorvd >\n");
  EXPECT_EQ(pieces[3], kEnd);

  const XmlOutline outline = norvtest::parseXmlOutline(t.document());
  ASSERT_TRUE(outline.wellFormed) << outline.error;
  EXPECT_EQ(outline.names(2),
            (std::vector<std::string>{"HeProcessTable", "norvProperties", "norv_topology_mgr",
                                      "log_file", "log_file", "log_file"}));
  const std::vector<norvtest::XmlElement> logs = outline.all("log_file");
  EXPECT_EQ(logs[0].attribute("name"), current);
  EXPECT_EQ(logs[1].attribute("name"), current + ".1");
  EXPECT_EQ(logs[2].attribute("name"), current + ".2");
  EXPECT_NE(pieces[2].find("rotated one\n"), std::string::npos);
  EXPECT_NE(pieces[2].find("rotated two\n"), std::string::npos);
}

// The "/tmp/dlog_" files: a regular one is included, a link planted there
// does not carry the file it points at into the dump.
TEST_F(DiagnosticDumpTest, TmpFilesAreIncludedButLinksThereAreNotFollowed) {
  TempDir elsewhere;
  const std::string secret = elsewhere.write("secret", "must not leak\n");
  const std::string base = "/tmp/dlog_norvtest_" + std::to_string(getpid());
  struct Cleanup {
    std::string a, b;
    ~Cleanup() {
      unlink(a.c_str());
      unlink(b.c_str());
    }
  } cleanup{base, base + "_link"};
  unlink(base.c_str());
  unlink((base + "_link").c_str());
  {
    std::FILE* f = std::fopen(base.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("planted lines\n", f);
    std::fclose(f);
  }
  ASSERT_EQ(symlink(secret.c_str(), (base + "_link").c_str()), 0);
  FakeBlades blades({nullptr, nullptr});
  const DumpTranscript t = dump(kDumpTmpLogs);

  const std::string doc = t.document();
  EXPECT_NE(doc.find("<log_file name='" + base + "' >\n<![CDATA[\nplanted lines\n]]>"),
            std::string::npos);
  EXPECT_EQ(doc.find("must not leak"), std::string::npos);
  EXPECT_EQ(doc.find(base + "_link"), std::string::npos);
  EXPECT_TRUE(capture.contains("dump_logs: " + base + "_link is a symbolic link"));
}

// Another thread holds the process table for the whole dump: the dump does
// not wait for it and marks the tables as unavailable instead.
TEST_F(DiagnosticDumpTest, BusyProcessTableIsMarkedUnavailableWithoutWaiting) {
  FakeBlades blades({nullptr, nullptr});
  std::mutex m;
  std::condition_variable cv;
  bool holding = false;
  bool dumpDone = false;
  std::thread holder([&] {
    MutexGuard guard(&heProcessTable.mutex);
    std::unique_lock<std::mutex> lock(m);
    holding = true;
    cv.notify_all();
    // Bounded so that a dump that does wait fails the test instead of
    // hanging it.
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return dumpDone; });
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return holding; });
  }
  const DumpTranscript t = dump(0);
  {
    std::lock_guard<std::mutex> lock(m);
    dumpDone = true;
    cv.notify_all();
  }
  holder.join();

  const XmlOutline outline = norvtest::parseXmlOutline(t.document());
  ASSERT_TRUE(outline.wellFormed) << outline.error << "\n" << t.document();
  const std::vector<norvtest::XmlElement> tables = outline.all("HeProcessTable");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].attribute("unavailable"), "busy");
  EXPECT_NE(t.document().find("<HeProcessTable unavailable='busy' />\n"), std::string::npos);
  EXPECT_TRUE(capture.contains("norvd_he_diag: process tables busy, left out of the dump"));
}

// A blade that accepts the request and never answers is given up after
// three receive time-outs in a row; the next blade still gets its turn.
TEST_F(DiagnosticDumpTest, SilentBladeIsGivenUpAndTheNextOneStillAnswers) {
  FakeBlades blades({silentBlade(), answeringBlade("b2")});
  const DumpTranscript t = dump(0);

  const XmlOutline outline = norvtest::parseXmlOutline(t.document());
  ASSERT_TRUE(outline.wellFormed) << outline.error;
  EXPECT_EQ(outline.names(1), (std::vector<std::string>{"hnorvd", "anorvd"}));
  EXPECT_EQ(outline.all("anorvd")[0].attribute("name"), "b2");
  EXPECT_TRUE(capture.contains("norvd_he_diag: no answer from " +
                               std::string(norvtest::kFakeBladeAddresses[0]) + ":" +
                               std::to_string(blades.port()) + " in 3 seconds"))
      << capture.text();
}

// A stop request on the dumping thread (its client's connection is being
// closed) moves on from a silent blade at its first time-out.
TEST_F(DiagnosticDumpTest, StopRequestMovesOnFromASilentBlade) {
  FakeBlades blades({silentBlade(), answeringBlade("b2")});
  const DumpTranscript t = dump(0, true);

  const XmlOutline outline = norvtest::parseXmlOutline(t.document());
  ASSERT_TRUE(outline.wellFormed) << outline.error;
  EXPECT_EQ(outline.names(1), (std::vector<std::string>{"hnorvd", "anorvd"}));
  EXPECT_FALSE(capture.contains("norvd_he_diag: no answer from")) << capture.text();
}

}  // namespace
