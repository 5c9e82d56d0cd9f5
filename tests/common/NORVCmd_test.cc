/*
 * Checks how daemon commands and replies are laid out as GDS datastreams, and how the default
 * execute talks to a peer. A command's first variable names it. A reply reuses that id with bit
 * 0x8000 set (0x4242 answers as 0xC242) and holds a status text as its first value. When there is
 * an error number, the reply adds a variable with id 2 carrying it in decimal. Replies built from
 * a peer's datastream read the status and error back out. The execute tests run real loopback
 * peers, some scripted byte by byte, under a short receive time-out set by a property.
 */
#include "common/NORVCmd.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/GDSIds.h"
#include "common/GDSSocketClient.h"
#include "common/GDSSocketConnection.h"
#include "common/GDSSocketServer.h"
#include "common/NORVCmdBuilderBase.h"
#include "common/NORVCmdReply.h"
#include "common/NORVCmd_unknown.h"
#include "common/NORVErrors.h"
#include "common/Thread.h"
#include "peers/EchoService.h"
#include "support/LogCapture.h"
#include "support/PropertyOverride.h"
#include "support/RawClient.h"

namespace {

using norvtest::EchoService;
using norvtest::LogCapture;
using norvtest::PropertyOverride;

// Values are read by their stored length, NUL included, and a null data pointer gives an empty
// string.
std::string valueOf(const Ptr<GDSVariable>& v) {
  return std::string(v->getData() ? v->getData() : "", v->getLength());
}

// The first variable's id is the command. The PID variable goes along so tests can see other
// variables kept or echoed.
GDSDatastream requestWithId(uint16_t id) {
  GDSDatastream ds;
  ds.push_back(new GDSVariable(id, "x"));
  ds.push_back(new GDSVariable(NORVD_HE_PID, "42"));
  return ds;
}

// The (id, value) pairs of a datastream, values with their NUL.
std::vector<std::pair<uint16_t, std::string>> contents(const GDSDatastream& ds) {
  std::vector<std::pair<uint16_t, std::string>> out;
  for (const auto& v : ds) out.emplace_back(v->getId(), valueOf(v));
  return out;
}

using Contents = std::vector<std::pair<uint16_t, std::string>>;
// Status texts with their terminating NUL: "1" for success, "0" for failure, and a blank when the
// result is neither.
const std::string kOk("1\0", 2), kFail("0\0", 2), kUnset(" \0", 2);

TEST(NORVCmdReplyTest, ReplyLayoutForACommand) {
  struct Case {
    int rc, err;
    int32_t returnCode;
    Contents expected;
  };
  // rc 0 gives success and -1 gives failure, keeping the return code. The other values here (1, 7,
  // -5) give the blank status and return code 1. The id-2 error variable appears only when err is
  // not zero, e.g. 110 as "110" plus NUL.
  const Case cases[] = {
      {0, 0, 0, {{0x9D00, kOk}}},
      {-1, 0, -1, {{0x9D00, kFail}}},
      {-1, -34966, -1, {{0x9D00, kFail}, {2, std::string("-34966\0", 7)}}},
      {-1, 110, -1, {{0x9D00, kFail}, {2, std::string("110\0", 4)}}},
      {1, 0, 1, {{0x9D00, kUnset}}},
      {7, 0, 1, {{0x9D00, kUnset}}},
      {-5, 0, 1, {{0x9D00, kUnset}}},
  };
  // A null socket is enough because the replies are only built, never sent.
  NORVCmd cmd(requestWithId(NORVD_CMD_GET_FABRIC), Ptr<GDSSocket>());
  for (const Case& c : cases) {
    NORVCmdReply reply(cmd, c.rc, c.err);
    EXPECT_EQ(contents(reply.datastream), c.expected) << c.rc << " " << c.err;
    EXPECT_EQ(reply.returnCode, c.returnCode);
    EXPECT_EQ(reply.errNo, c.err);
  }
}

TEST(NORVCmdReplyTest, AllCommandFormsBuildTheSameReply) {
  Ptr<GDSSocket> socket = new GDSSocket;
  Ptr<NORVCmd> cmd = new NORVCmd(requestWithId(NORVD_CMD_INIT), socket);
  // NORVD_ERR_INVALID_DEID appears as its decimal value -34992, as the errors table below lists.
  const Contents expected = {{NORVD_CMD_INIT_RSP, kFail},
                             {2, std::string("-34992\0", 7)}};
  NORVCmdReply byRef(*cmd, -1, NORVD_ERR_INVALID_DEID);
  NORVCmdReply byPtr(cmd, -1, NORVD_ERR_INVALID_DEID);
  // Building from the command id or from its reply id gives the same reply id.
  NORVCmdReply byId(NORVD_CMD_INIT, -1, socket, NORVD_ERR_INVALID_DEID);
  NORVCmdReply byReplyId(NORVD_CMD_INIT_RSP, -1, socket, NORVD_ERR_INVALID_DEID);
  for (const NORVCmdReply* r : {&byRef, &byPtr, &byId, &byReplyId}) {
    EXPECT_EQ(contents(r->datastream), expected);
    EXPECT_EQ(r->socket.get(), socket.get()) << "sent on the command's socket";
  }
  NORVCmdReplyPtr held = new NORVCmdReply(cmd, 0, 0);
  // A reply's execute returns the reply itself.
  EXPECT_EQ(held->execute().get(), held.get()) << "a reply executes to itself";
}

TEST(NORVCmdReplyTest, SetReturnCode) {
  struct Case {
    int rc;
    int32_t returnCode;
    std::string status;
  };
  // Each call rewrites only the status value and the returnCode field: 0 gives "1", -1 and -2 give
  // "0", and 3 and -5 give the blank with 1.
  const Case cases[] = {
      {0, 0, kOk}, {-1, -1, kFail}, {3, 1, kUnset}, {-5, 1, kUnset},
      {-1, -1, kFail}, {-2, -1, kFail},
  };
  NORVCmd cmd(requestWithId(NORVD_CMD_RESERVE), Ptr<GDSSocket>());
  NORVCmdReply reply(cmd, -1, NORVD_ERR_RESOURCE_BUSY);
  // A third variable, so the size check can show that setReturnCode keeps the status, the error
  // and this one.
  reply.datastream.push_back(new GDSVariable(NORVD_CMD_RSP_RETURN_CODE, "3"));
  for (const Case& c : cases) {  // each step starts where the last one left
    reply.setReturnCode(c.rc);
    EXPECT_EQ(reply.returnCode, c.returnCode) << c.rc;
    EXPECT_EQ(reply.datastream[0]->getId(), NORVD_CMD_RESERVE_RSP);
    EXPECT_EQ(valueOf(reply.datastream[0]), c.status) << c.rc;
    EXPECT_EQ(reply.datastream.size(), 3u) << "other variables stay";
  }
  // With no variables there is no status to rewrite, so only the field changes.
  NORVCmdReply empty{GDSDatastream(), Ptr<GDSSocket>()};
  empty.setReturnCode(0);
  EXPECT_EQ(empty.returnCode, 0);
  EXPECT_TRUE(empty.datastream.empty());
}

TEST(NORVCmdReplyTest, WrappingAPeersReply) {
  struct Case {
    const char* what;
    Contents received;
    int32_t returnCode;
    int32_t errNo;
  };
  // The status is read from the first variable only when its id has bit 0x8000 and its value is
  // exactly "1" or "0" with one NUL. Every other shape leaves return code 1. The error number
  // comes from a variable with id 2 wherever it sits.
  const Case cases[] = {
      {"success", {{0x8100, kOk}}, 0, 0},
      {"failure without errno", {{0x8100, kFail}}, -1, 0},
      {"failure with errno", {{0x8500, kFail}, {2, std::string("-34981\0", 7)}}, -1, -34981},
      {"errno anywhere", {{0x8500, kFail}, {9, "v"}, {2, std::string("5\0", 2)}}, -1, 5},
      // Read as a 32-bit long: wider values saturate.
      {"errno too large", {{0x8500, kFail}, {2, std::string("99999999999\0", 12)}}, -1,
       INT32_MAX},
      {"errno too small", {{0x8500, kFail}, {2, std::string("-99999999999\0", 13)}}, -1,
       INT32_MIN},
      {"no reply bit", {{0x0100, kOk}}, 1, 0},
      {"value too long", {{0x8100, std::string("1\0\0", 3)}}, 1, 0},
      {"value without NUL", {{0x8100, "1"}}, 1, 0},
      {"other text", {{0x8100, std::string("2\0", 2)}}, 1, 0},
      {"blank", {{0x8100, kUnset}}, 1, 0},
      {"empty", {}, 1, 0},
  };
  for (const Case& c : cases) {
    GDSDatastream ds;
    for (const auto& [id, value] : c.received) {
      // This constructor takes the length explicitly, so values without a NUL or with extra bytes
      // can be built.
      ds.push_back(new GDSVariable(static_cast<uint32_t>(value.size()), id,
                                   value.data()));
    }
    Ptr<GDSSocket> socket = new GDSSocket;
    NORVCmdReply reply(ds, socket);
    EXPECT_EQ(reply.returnCode, c.returnCode) << c.what;
    EXPECT_EQ(reply.errNo, c.errNo) << c.what;
    ASSERT_EQ(reply.datastream.size(), ds.size()) << c.what;
    for (size_t i = 0; i < ds.size(); ++i) {
      EXPECT_EQ(reply.datastream[i].get(), ds[i].get()) << "shared, not copied";
    }
  }
}

TEST(NORVCmdTest, CopiesShareVariables) {
  GDSDatastream ds = requestWithId(NORVD_CMD_EXEC);
  NORVCmd cmd(ds, Ptr<GDSSocket>());
  NORVCmd copy(cmd);
  ASSERT_EQ(copy.datastream.size(), 2u);
  EXPECT_EQ(copy.datastream[0].get(), ds[0].get());
  // Three holders share the first variable: ds itself and the datastreams of cmd and its copy.
  EXPECT_EQ(ds[0]->copyCount(), 3);
}

TEST(NORVCmdDeathTest, ReplyToCommandWithoutVariablesAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  NORVCmd cmd{GDSDatastream(), Ptr<GDSSocket>()};
  // The reply takes its id from the command's first variable; with none, the null-pointer
  // assertion fires.
  EXPECT_DEATH(NORVCmdReply(cmd, 0, 0), "_ptr != 0");
}

TEST(NORVCmdDeathTest, ExecuteWithoutSocketAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  NORVCmd cmd(requestWithId(NORVD_CMD_PING), Ptr<GDSSocket>());
  // The default execute sends on the command's socket, which is null here.
  EXPECT_DEATH(cmd.execute(), "_ptr != 0");
}

TEST(NORVCmdUnknownTest, LogsTheRequestAndFailsWithInvalidArg) {
  LogCapture capture(0x3F);
  GDSDatastream ds;
  ds.push_back(new GDSVariable(0x4242, "what"));
  ds.push_back(new GDSVariable(NORVD_DEID, "0x1f"));
  Ptr<NORVCmd> cmd = new NORVCmd_unknown(ds, Ptr<GDSSocket>());
  NORVCmdReplyPtr reply = cmd->execute();
  EXPECT_EQ(reply->returnCode, -1);
  EXPECT_EQ(reply->errNo, NORVD_ERR_INVALID_ARG);
  // The reply id is 0x4242 with bit 0x8000 set, and the error is NORVD_ERR_INVALID_ARG, -34966.
  EXPECT_EQ(contents(reply->datastream),
            (Contents{{0xC242, kFail}, {2, std::string("-34966\0", 7)}}));
  // The alert-level line lists each variable: an id with no name under the "Unknown GDSID" label,
  // and NORVD_DEID with its value as eight hex digits.
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{
                "Unknown command: [Unknown GDSID:what][NORVD_DEID:0x0000001f]"});
  EXPECT_NE(capture.text().find(" (A) "), std::string::npos);
}

TEST(NORVErrorsTest, NamesAndRange) {
  struct Case {
    int value;
    const char* name;
  };
  // -34999 counts as a daemon error although it has no name. The checks below bound the range at
  // -34999 and -34959.
  const Case cases[] = {
      {-34998, "NORVD_ERR_NO_ERRNO"},       {-34995, "NORVD_ERR_INVALID_DMLID"},
      {-34992, "NORVD_ERR_INVALID_DEID"},   {-34991, "NORVD_ERR_NO_SUCH_PROCESS"},
      {-34985, "NORVD_ERR_NOT_RESERVABLE"}, {-34984, "NORVD_ERR_PROCESS_LIMIT"},
      {-34981, "NORVD_ERR_OWNED_BY_OTHER"}, {-34980, "NORVD_ERR_RESOURCE_BUSY"},
      {-34967, "NORVD_ERR_VERSION_MISMATCH"}, {-34966, "NORVD_ERR_INVALID_ARG"},
      {-34963, "NORVD_ERR_INVALID_USER"},   {-34961, "NORVD_ERR_NOT_FOUND"},
      {-34959, "NORVD_ERR_LAUNCH_FAILED"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(norvErrorName(c.value), nullptr) << c.value;
    EXPECT_STREQ(norvErrorName(c.value), c.name);
    EXPECT_TRUE(isNorvError(c.value));
  }
  EXPECT_EQ(norvErrorName(-34999), nullptr);
  EXPECT_TRUE(isNorvError(-34999));
  EXPECT_FALSE(isNorvError(-35000));
  EXPECT_FALSE(isNorvError(-34958));
  EXPECT_FALSE(isNorvError(110));
}

// --- The default execute against real peers ----------------------------------

class ExecuteTest : public testing::Test {
 protected:
  // Every execute test waits for its peer under this one-second time-out, and the override lasts
  // as long as the fixture.
  PropertyOverride timeout{"norvd_receive_timeout", "1"};
};

TEST_F(ExecuteTest, SendsRequestAndWrapsTheAnswer) {
  // The peer answers success and echoes the PID variable, so the reply shows both the status and a
  // carried-over value.
  EchoService peer([](const GDSDatastream& request) {
    NORVCmd asked(request, Ptr<GDSSocket>());
    NORVCmdReply answer(asked, 0, 0);
    answer.datastream.push_back(request.find(NORVD_HE_PID));
    return answer.datastream;
  });
  Ptr<GDSSocket> client = new GDSSocketClient("127.0.0.1", peer.port());
  NORVCmd cmd(requestWithId(NORVD_CMD_PING), client);
  NORVCmdReplyPtr reply = cmd.execute();
  EXPECT_EQ(reply->returnCode, 0);
  EXPECT_EQ(reply->errNo, 0);
  EXPECT_EQ(reply->socket.get(), client.get());
  EXPECT_EQ(contents(reply->datastream),
            (Contents{{NORVD_CMD_PING_RSP, kOk},
                      {NORVD_HE_PID, std::string("42\0", 3)}}));
}

TEST_F(ExecuteTest, SocketFailuresBecomeFailureReplies) {
  {  // sending on a closed socket
    // A default-constructed socket is closed, so sending fails and the reply carries EBADF.
    Ptr<GDSSocket> closed = new GDSSocket;
    NORVCmd cmd(requestWithId(NORVD_CMD_PING), closed);
    LogCapture capture(0x3F);
    NORVCmdReplyPtr reply = cmd.execute();
    EXPECT_EQ(reply->returnCode, -1);
    EXPECT_EQ(reply->errNo, EBADF);
    EXPECT_EQ(reply->datastream[0]->getId(), NORVD_CMD_PING_RSP);
  }
  {  // a peer that closes instead of answering
    // Port 0 lets the system pick a free port, read back through localPort().
    GDSSocketServer listener("127.0.0.1", 0);
    Ptr<GDSSocket> client =
        new GDSSocketClient("127.0.0.1", std::atoi(listener.localPort().c_str()));
    std::thread peer([&] {
      Ptr<GDSSocketConnection> conn;
      listener.accept(conn);
      GDSDatastream request;
      // The peer takes the request and closes without answering, which the reply reports as
      // ESPIPE.
      conn->recvDatastream(request, 10);
      conn->close();
    });
    NORVCmd cmd(requestWithId(NORVD_CMD_PING), client);
    NORVCmdReplyPtr reply = cmd.execute();
    peer.join();
    EXPECT_EQ(reply->returnCode, -1);
    EXPECT_EQ(reply->errNo, ESPIPE);
  }
}

// A peer on a raw listening socket whose every move the test scripts.
class ScriptedPeer {
 public:
  // The listener is a member and is bound before the body starts the thread, so port() is valid
  // once the constructor returns. The thread accepts one connection and hands its raw descriptor
  // to the script.
  explicit ScriptedPeer(std::function<void(int fd)> script)
      : _listener("127.0.0.1", 0), _script(std::move(script)) {
    _thread = std::thread([this] {
      Ptr<GDSSocketConnection> conn;
      _listener.accept(conn);
      _script(conn->getFd());
      // Hold the connection until the test is done with it.
      while (!_done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
  }
  // Setting _done ends the thread's wait so it can finish; the join keeps it from outliving the
  // members it uses.
  ~ScriptedPeer() {
    _done = true;
    _thread.join();
  }
  int port() { return std::atoi(_listener.localPort().c_str()); }

 private:
  GDSSocketServer _listener;
  std::function<void(int)> _script;
  std::atomic<bool> _done{false};
  std::thread _thread;
};

// Reads one request's bytes off the wire without answering.
void readRequest(int fd) {
  char buf[256];
  // Waits up to five seconds for data, then reads at most 256 bytes, enough for the small request.
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, 5000) > 0) (void)recv(fd, buf, sizeof buf, 0);
}

TEST_F(ExecuteTest, PeerThatDoesNotAnswerInTimeGives110AndEndsTheConnection) {
  // With a 1-second time-out; every case must give up after about that.
  struct Case {
    const char* name;
    std::function<void(int fd)> peer;
  };
  // A complete answer, sent only after the time-out has passed.
  const std::string lateAnswer =
      norvtest::wireVariable(NORVD_CMD_PING_RSP, std::string("1\0", 2), true);
  const Case cases[] = {
      {"silent", [](int fd) { readRequest(fd); }},
      {"half an answer, then silence",
       [](int fd) {
         readRequest(fd);
         // Only the first 20 bytes of a 100-byte variable go out, so the reader is left
         // mid-variable.
         std::string partial = norvtest::wireVariable(NORVD_CMD_PING_RSP, std::string(100, 'a'), true);
         partial.resize(20);
         (void)send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
       }},
      {"an unflagged variable, then silence",
       [](int fd) {
         readRequest(fd);
         // A complete variable, built with false as the last argument where the late answer uses
         // true, and nothing follows it.
         const std::string first = norvtest::wireVariable(NORVD_CMD_PING_RSP, std::string("1\0", 2), false);
         (void)send(fd, first.data(), first.size(), MSG_NOSIGNAL);
       }},
      {"answer after the time-out",
       [&lateAnswer](int fd) {
         readRequest(fd);
         // 1.5 seconds is past the one-second time-out.
         std::this_thread::sleep_for(std::chrono::milliseconds(1500));
         (void)send(fd, lateAnswer.data(), lateAnswer.size(), MSG_NOSIGNAL);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.peer);
    Ptr<GDSSocket> client = new GDSSocketClient("127.0.0.1", peer.port());
    LogCapture capture(0x3F);
    const auto start = std::chrono::steady_clock::now();
    // Every script must end in a failure reply carrying 110, within the bound checked next.
    NORVCmdReplyPtr reply = NORVCmd(requestWithId(NORVD_CMD_PING), client).execute();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::seconds(10)) << "the wait has no bound";
    EXPECT_EQ(contents(reply->datastream),
              (Contents{{NORVD_CMD_PING_RSP, kFail}, {2, std::string("110\0", 4)}}));
    // Whatever arrives later is never read as the answer to a new request:
    // the connection is over.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // About 1.7 s after the first request, the late answer has already been sent. The second
    // request must still fail with an error other than a time-out, showing the connection was
    // ended rather than the stale bytes being read.
    NORVCmdReplyPtr next = NORVCmd(requestWithId(NORVD_CMD_PING), client).execute();
    EXPECT_EQ(next->returnCode, -1);
    EXPECT_NE(next->errNo, 0);
    EXPECT_NE(next->errNo, ETIMEDOUT);
  }
}

TEST_F(ExecuteTest, PeerThatStopsReadingGives110) {
  // More than any socket buffers hold, to a peer that never reads.
  ScriptedPeer peer([](int) {});
  Ptr<GDSSocket> client = new GDSSocketClient("127.0.0.1", peer.port());
  GDSDatastream request = requestWithId(NORVD_CMD_PING);
  // 48 << 20 bytes, i.e. 48 MiB. Sending blocks until the time-out ends it with ETIMEDOUT.
  std::string big(48 << 20, 'b');
  request.push_back(new GDSVariable(static_cast<uint32_t>(big.size()), NORVD_CMD_DEBUG_RSP_XML,
                                    big.data()));
  LogCapture capture(0x3F);
  NORVCmdReplyPtr reply = NORVCmd(request, client).execute();
  EXPECT_EQ(reply->returnCode, -1);
  EXPECT_EQ(reply->errNo, ETIMEDOUT);
}

// Runs one command's default execute on a Thread of its own.
class CommandThread : public Thread {
 public:
  // run stores the reply in a public field that the test reads after joining. The destructor also
  // joins, so the thread never outlives the command.
  explicit CommandThread(const Ptr<NORVCmd>& cmd) : _cmd(cmd) {}
  ~CommandThread() override { stop(THREAD_JOIN); }
  int run() override {
    waiting = true;
    reply = _cmd->execute();
    return 0;
  }
  std::atomic<bool> waiting{false};
  NORVCmdReplyPtr reply;

 private:
  Ptr<NORVCmd> _cmd;
};

TEST_F(ExecuteTest, AnswerWithinTheTimeOutIsTakenOnAThreadAsWell) {
  EchoService peer([](const GDSDatastream& request) {
    // The 300 ms delay is within the one-second time-out, so stopping the thread right after start
    // must still let the answer arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    NORVCmdReply answer(NORVCmd(request, Ptr<GDSSocket>()), 0, 0);
    return answer.datastream;
  });
  Ptr<GDSSocket> client = new GDSSocketClient("127.0.0.1", peer.port());
  CommandThread t(new NORVCmd(requestWithId(NORVD_CMD_PING), client));
  t.start();
  t.stop(Thread::THREAD_JOIN);  // a stop request does not cut a timely answer
  ASSERT_FALSE(t.reply.isNull());
  EXPECT_EQ(t.reply->returnCode, 0);
}

// A builder in the shape every server-side table takes.
class OneCommandBuilder : public NORVCmdBuilderBase {
 public:
  // Every request becomes an unknown command bound to the given socket.
  Ptr<NORVCmdBase> build(GDSDatastream& ds, Ptr<GDSSocket>& socket) override {
    return new NORVCmd_unknown(ds, socket);
  }
};

TEST(NORVCmdBuilderBaseTest, BuildsCommandsBoundToTheirSocket) {
  LogCapture capture(0x3F);
  OneCommandBuilder builder;
  GDSDatastream ds = requestWithId(0x3300);
  Ptr<GDSSocket> socket = new GDSSocket;
  Ptr<NORVCmdBase> cmd = builder.build(ds, socket);
  EXPECT_EQ(cmd->socket.get(), socket.get());
  NORVCmdReplyPtr reply = cmd->execute();
  EXPECT_EQ(reply->socket.get(), socket.get());
  // 0x3300 with bit 0x8000 set is 0xB300. The reply is bound to the same socket as the command.
  EXPECT_EQ(reply->datastream[0]->getId(), 0xB300);
}

}  // namespace
