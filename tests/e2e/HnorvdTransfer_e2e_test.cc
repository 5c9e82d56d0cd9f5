// File transfers through the daemon: xfer forwarded to a simulated blade,
// which calls back with begin_xfer and extracts the archive the daemon's
// archiver streams; and the call-backs the daemon must refuse, tried by the
// test itself from blade addresses.
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bladesim/ExactReceive.h"
#include "common/GDSIds.h"
#include "common/GDSSocketClient.h"
#include "common/NORVErrors.h"
#include "e2e/LaunchWorld.h"
#include "support/ChildProcess.h"
#include "support/ProcStatus.h"
#include "support/TempDir.h"

namespace norvtest {
namespace {

std::string userNameOf(uid_t uid) {
  struct passwd* pw = getpwuid(uid);
  return pw != nullptr ? pw->pw_name : "";
}

// The number in "xfer: [N] tar create/send starting", the n-th such line.
pid_t archiverPid(const std::string& log, int n = 1) {
  const std::string marker = "xfer: [";
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = log.find(marker, at);
    if (at == std::string::npos) return -1;
    at += marker.size();
  }
  return static_cast<pid_t>(std::stol(log.substr(at)));
}

// What a blade sees of one begin_xfer: the daemon's answer, then the bytes
// that follow it until the daemon shuts the connection down.
struct CallBack {
  bool answered = false;
  int returnCode = 1;
  int errNo = 0;
  std::string stream;
  bool ended = false;  // the daemon shut the connection down
};

// Blade 2 (127.0.0.3) accepts transfers and never calls back, so the
// tests can make the call-back themselves.
constexpr const char* kSilentBlade = "127.0.0.3";

class TransferWorld : public LaunchWorld {
 protected:
  void SetUp() override {
    // A blade may call back within three receive time-outs; room enough
    // for the tests' own call-backs on a loaded machine.
    start({{}, {"--no-xfer-callback"}, {}, {}}, "norvd_receive_timeout = 5\n");
    self = userNameOf(geteuid());
    ASSERT_FALSE(self.empty());
  }

  // A transfer to blade `blade` for the client with process id `hePid`.
  GDSDatastream xferRequest(long hePid, int blade, const std::vector<std::string>& files,
                            const std::string& heCwd) {
    GDSDatastream ds = makeDatastream({{NORVD_CMD_XFER, nullptr},
                                       {NORVD_AE_DEID, text(processor(blade)).c_str()},
                                       {NORVD_HE_DEID, "0x01000000"},
                                       {NORVD_HE_PID, std::to_string(hePid).c_str()}});
    for (const std::string& f : files) ds.push_back(new GDSVariable(NORVD_CMD_XFER_FILE, f.c_str()));
    ds.push_back(new GDSVariable(NORVD_CMD_XFER_FILE_HE_CWD, heCwd.c_str()));
    return ds;
  }

  // A transfer for `c`'s user left pending at the silent blade.
  void pend(TestClient& c) {
    Ptr<NORVCmdReply> r = c.client.request(xferRequest(c.pid, 2, {"anything"}, "/"));
    ASSERT_EQ(r->returnCode, 0) << daemon.log();
  }

  // A begin_xfer from `from`, as a blade would send it; null `user` and
  // `cwd` leave those variables out.
  CallBack beginXfer(const char* from, const std::string& commandLine, const char* user,
                     const char* cwd = nullptr) {
    CallBack out;
    Ptr<GDSSocketClient> s(new GDSSocketClient("127.0.0.1", daemon.port(), 10, from));
    GDSDatastream ds = makeDatastream({{NORVD_CMD_BEGIN_XFER, commandLine.c_str()}});
    if (user != nullptr) ds.push_back(new GDSVariable(NORVD_USERNAME, user));
    if (cwd != nullptr) ds.push_back(new GDSVariable(NORVD_CMD_BEGIN_XFER_HE_CWD, cwd));
    s->sendDatastream(ds, true);
    // Exactly the answer's bytes: what follows belongs to the archiver.
    GDSDatastream answer;
    std::string error;
    out.answered = receiveDatastreamExactly(s->getFd(), 20, 4096, answer, &error);
    if (!out.answered) return out;
    NORVCmdReply reply(answer, Ptr<GDSSocket>(s));
    out.returnCode = reply.returnCode;
    out.errNo = reply.errNo;
    char buffer[65536];
    for (;;) {
      struct pollfd p = {s->getFd(), POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return out;
      const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        out.ended = n == 0;
        return out;
      }
      out.stream.append(buffer, static_cast<size_t>(n));
    }
  }

  std::string self;
};

TEST_F(TransferWorld, FilesWithBlanksAndQuotesLandByteIdentical) {
  std::unique_ptr<TestClient> c = client(1, 7001, self);
  const std::string src = daemon.dir().path() + "/src";
  ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((src + "/sub dir").c_str(), 0755), 0);
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i * 7 % 256);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"plain.bin", binary},
      {"my file.txt", "two words\n"},
      {"it's \"quoted\".dat", "quotes 'single' and \"double\"\n"},
      {"-leading dash", "not an option\n"},
      {"sub dir/inner 'x' \"y\".txt", "nested\n"},
  };
  for (const auto& f : files) daemon.dir().write("src/" + f.first, f.second);

  Ptr<NORVCmdReply> r = c->client.request(
      xferRequest(c->pid, 1, {"plain.bin", "my file.txt", "it's \"quoted\".dat", "-leading dash",
                          "sub dir"},
                  src));
  ASSERT_EQ(r->returnCode, 0) << daemon.log();
  ASSERT_TRUE(blades->waitForLog(0, "extracted into")) << blades->log(0) << daemon.log();
  const std::string target = blades->workDir(0) + "/he-0x01000000-7001/";
  for (const auto& f : files) {
    SCOPED_TRACE(f.first);
    EXPECT_EQ(readFile(target + f.first), f.second);
  }
  // The blade called back from its own address, for the client's user.
  EXPECT_FALSE(daemon.logContains("begin_xfer: refused")) << daemon.log();
  EXPECT_FALSE(daemon.logContains("tar failed")) << daemon.log();
}

// Only the blade a transfer was forwarded to may call back, once, for the
// transfer's user; every other call-back is refused and runs nothing.
TEST_F(TransferWorld, CallBacksThatAnswerNoTransferAreRefusedAndRunNothing) {
  std::unique_ptr<TestClient> c = client(1, 7002, self);
  pend(*c);
  const std::string marker = daemon.dir().path() + "/ran-";
  struct Case {
    const char* from;
    const char* user;
    std::string logged;
  };
  const Case cases[] = {
      {"127.0.0.1", self.c_str(),
       "begin_xfer: refused, 127.0.0.1 is not the management address of a blade"},
      {"127.0.0.2", self.c_str(), "begin_xfer: refused, no file transfer to 127.0.0.2 is pending"},
      {"127.0.0.4", self.c_str(), "begin_xfer: refused, no file transfer to 127.0.0.4 is pending"},
      {kSilentBlade, "mallory",
       "begin_xfer: refused, no file transfer to 127.0.0.3 is pending for user \"mallory\""},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.logged);
    const std::string ran = marker + std::to_string(++n);
    CallBack b = beginXfer(k.from, "/usr/bin/touch " + ran, k.user);
    ASSERT_TRUE(b.answered);
    EXPECT_EQ(b.returnCode, -1);
    EXPECT_EQ(b.errNo, NORVD_ERR_INVALID_ARG);
    EXPECT_TRUE(b.ended) << "the connection carries no second request";
    EXPECT_TRUE(daemon.logContains(k.logged)) << daemon.log();
  }

  // The transfer's own call-back is accepted, once.
  CallBack accepted = beginXfer(kSilentBlade, "/usr/bin/touch " + marker + "ok", self.c_str());
  EXPECT_EQ(accepted.returnCode, 0) << daemon.log();
  EXPECT_TRUE(accepted.ended);
  EXPECT_TRUE(fileExists(marker + "ok")) << daemon.log();
  CallBack again = beginXfer(kSilentBlade, "/usr/bin/touch " + marker + "again", self.c_str());
  EXPECT_EQ(again.returnCode, -1);
  EXPECT_EQ(again.errNo, NORVD_ERR_INVALID_ARG);

  for (int i = 1; i <= n; ++i) EXPECT_FALSE(fileExists(marker + std::to_string(i))) << i;
  EXPECT_FALSE(fileExists(marker + "again"));
}

TEST_F(TransferWorld, ATransferTheBladeRefusedLeavesNothingPending) {
  std::unique_ptr<TestClient> c = client(1, 7003, self);
  // The simulator refuses a request that names no file.
  Ptr<NORVCmdReply> r = c->client.request(xferRequest(c->pid, 2, {}, "/"));
  EXPECT_EQ(r->returnCode, -1);
  EXPECT_EQ(r->errNo, NORVD_ERR_INVALID_ARG);
  CallBack b = beginXfer(kSilentBlade, "/bin/true", self.c_str());
  EXPECT_EQ(b.returnCode, -1);
  EXPECT_TRUE(daemon.logContains("begin_xfer: refused, no file transfer to 127.0.0.3 is pending"))
      << daemon.log();
}

TEST_F(TransferWorld, XferRequestsTheDaemonCannotForward) {
  std::unique_ptr<TestClient> c = client(1, 7004, self);
  blades->stop(3);
  struct Case {
    GDSDatastream request;
    int errNo;
    const char* logged;
  };
  const Case cases[] = {
      {makeDatastream({{NORVD_CMD_XFER, nullptr}, {NORVD_CMD_XFER_FILE, "f"}}),
       NORVD_ERR_INVALID_ARG, "xfer: missing de_id"},
      {makeDatastream({{NORVD_CMD_XFER, nullptr}, {NORVD_AE_DEID, "0x01000000"}}),
       NORVD_ERR_INVALID_DEID, "Invalid AE de_id 0x01000000"},
      {makeDatastream({{NORVD_CMD_XFER, nullptr}, {NORVD_AE_DEID, text(processor(4)).c_str()}}),
       ECONNREFUSED, "xfer: can't connect to norvd_be for Vorn Blade 0x01040100"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.logged);
    Ptr<NORVCmdReply> r = c->client.request(k.request);
    EXPECT_EQ(r->returnCode, -1);
    EXPECT_EQ(r->errNo, k.errNo);
    EXPECT_TRUE(daemon.logContains(k.logged)) << daemon.log();
  }
}

// The connection to a blade is kept per client; once the blade is gone the
// next transfer fails with the broken connection's error, not silently.
TEST_F(TransferWorld, ATransferOverABrokenBladeConnectionFails) {
  std::unique_ptr<TestClient> c = client(1, 7011, self);
  ASSERT_EQ(c->client.request(xferRequest(c->pid, 2, {"x"}, "/"))->returnCode, 0);
  ASSERT_TRUE(blades->stop(1));
  Ptr<NORVCmdReply> r = c->client.request(xferRequest(c->pid, 2, {"x"}, "/"));
  EXPECT_EQ(r->returnCode, -1);
  EXPECT_GT(r->errNo, 0) << "a system error number: " << r->errNo;
  EXPECT_EQ(r->datastream.front()->getId(), NORVD_CMD_XFER_RSP);
}

// The daemon's threads block every signal; the archiver must not inherit
// that, or it would never end on SIGTERM.
TEST_F(TransferWorld, TheArchiverStartsWithSignalsUnblockedAndEndsOnSigterm) {
  std::unique_ptr<TestClient> c = client(1, 7005, self);
  pend(*c);
  pid_t pid = -1;
  std::string blocked;
  std::string ignored;
  std::thread killer([&] {
    if (!waitUntil(20, [&] { return archiverPid(daemon.log()) > 0; })) return;
    pid = archiverPid(daemon.log());
    // Once it runs the program, not the daemon's copy before the exec.
    waitUntil(20, [&] { return readFile("/proc/" + std::to_string(pid) + "/comm") == "sleep\n"; });
    blocked = procStatusField(pid, "SigBlk");
    ignored = procStatusField(pid, "SigIgn");
    kill(pid, SIGTERM);
  });
  CallBack b = beginXfer(kSilentBlade, "/bin/sleep 60", self.c_str());
  killer.join();
  ASSERT_GT(pid, 0) << daemon.log();
  EXPECT_EQ(blocked, "0000000000000000");
  EXPECT_EQ(ignored, "0000000000000000");
  EXPECT_EQ(b.returnCode, 0);
  EXPECT_TRUE(b.ended);
  EXPECT_TRUE(daemon.waitForLog("begin_xfer: tar failed with status: 15")) << daemon.log();
}

TEST_F(TransferWorld, AMissingWorkingDirectoryGivesAnEmptyStream) {
  std::unique_ptr<TestClient> c = client(1, 7006, self);
  pend(*c);
  CallBack b = beginXfer(kSilentBlade, "/bin/echo data", self.c_str(), "/nonexistent/dir");
  EXPECT_EQ(b.returnCode, 0);
  EXPECT_TRUE(b.ended);
  EXPECT_EQ(b.stream, "");
  EXPECT_TRUE(daemon.waitForLog("begin_xfer: tar failed with status: 256")) << daemon.log();
  EXPECT_TRUE(daemon.logContains("chdir: No such file or directory")) << daemon.log();
}

TEST_F(TransferWorld, TheArchiverRunsWithAnEmptyEnvironmentInTheNamedDirectory) {
  std::unique_ptr<TestClient> c = client(1, 7007, self);
  pend(*c);
  CallBack b = beginXfer(kSilentBlade, "/bin/sh -c pwd;env", self.c_str(), "/usr");
  EXPECT_EQ(b.returnCode, 0);
  EXPECT_TRUE(b.ended);
  // pwd and env as one word each would fail; "sh -c pwd;env" runs both,
  // and env prints nothing but what the shell itself sets.
  EXPECT_EQ(b.stream.substr(0, 5), "/usr\n") << b.stream;
  EXPECT_EQ(b.stream.find("HOME="), std::string::npos) << b.stream;
  EXPECT_EQ(b.stream.find("NORV"), std::string::npos) << b.stream;
}

// A root daemon runs the archiver as the transfer's user, with that
// account's groups; a daemon that is not root cannot switch and ignores the
// name.
TEST_F(TransferWorld, TheArchiverRunsAsTheTransfersUser) {
  if (geteuid() != 0) {
    std::unique_ptr<TestClient> c = client(1, 7008, "no-such-user-q7");
    pend(*c);
    CallBack b = beginXfer(kSilentBlade, "/usr/bin/id -u", "no-such-user-q7");
    EXPECT_EQ(b.returnCode, 0);
    EXPECT_EQ(b.stream, std::to_string(geteuid()) + "\n");
    return;
  }
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  ASSERT_GE(getgrouplist("nobody", nobody->pw_gid, groups.data(), &count), 0);
  std::string expectedGroups = std::to_string(nobody->pw_gid);
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<size_t>(i)] != nobody->pw_gid)
      expectedGroups += " " + std::to_string(groups[static_cast<size_t>(i)]);

  std::unique_ptr<TestClient> c = client(1, 7008, "nobody");
  pend(*c);
  CallBack b = beginXfer(kSilentBlade, "/usr/bin/id -u", "nobody");
  EXPECT_EQ(b.returnCode, 0);
  EXPECT_EQ(b.stream, std::to_string(nobody->pw_uid) + "\n");
  pend(*c);
  b = beginXfer(kSilentBlade, "/usr/bin/id -G", "nobody");
  EXPECT_EQ(b.stream, expectedGroups + "\n");
}

TEST_F(TransferWorld, ARootDaemonRefusesUnknownOrMissingUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "only a root daemon looks the user up";
  const std::string ran = daemon.dir().path() + "/ran";
  std::unique_ptr<TestClient> unknown = client(1, 7009, "no-such-user-q7");
  pend(*unknown);
  CallBack b = beginXfer(kSilentBlade, "/usr/bin/touch " + ran, "no-such-user-q7");
  EXPECT_EQ(b.returnCode, -1);
  EXPECT_EQ(b.errNo, NORVD_ERR_INVALID_USER);
  EXPECT_TRUE(b.ended);
  EXPECT_TRUE(daemon.logContains(
      "exec: invalid username, getpwnam_r returned No such file or directory"))
      << daemon.log();

  // A connection that never registered transfers for no user at all.
  ProtocolClient anonymous("127.0.0.1", daemon.port());
  ASSERT_EQ(anonymous.request(xferRequest(7010, 2, {"x"}, "/"))->returnCode, 0);
  b = beginXfer(kSilentBlade, "/usr/bin/touch " + ran, nullptr);
  EXPECT_EQ(b.returnCode, -1);
  EXPECT_EQ(b.errNo, NORVD_ERR_INVALID_USER);
  EXPECT_FALSE(fileExists(ran));
}

}  // namespace
}  // namespace norvtest
