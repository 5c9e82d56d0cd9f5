// Terminate: the process gets SIGTERM, SIGKILL when it outlives its time,
// and its end is reported with the signal in the exit status.

#include <gtest/gtest.h>

#include <cerrno>

#include "bladesim/BladeSimWorld.h"
#include "common/GDSIds.h"
#include "common/NORVErrors.h"

namespace norvtest {
namespace {

// Launches shell scripts on the blade, then terminates them and checks the reply, the SIGCHLD
// report's exit status and the log line that names the signals sent. The blade's 300 ms grace time
// from startBlade is the wait before SIGKILL when a request gives no time-out. A script that
// ignores SIGTERM writes a ready file in the HE directory, and the test waits for that file before
// terminating, so the trap is sure to be set. The table cases share one blade, so every pid they
// launch is a different process on the same log.
class BladeSimTerminate : public BladeSimTest {};

TEST_F(BladeSimTerminate, EndsTheProcessAsTheTimeOutSays) {
  // The blade's grace time is 300 ms (BladeSimTest).
  const char* const kIgnoresTerm = "trap '' TERM; echo ready > ready.txt; sleep 30";
  struct Case {
    const char* what;
    const char* script;
    const char* timeout;
    const char* status;
    const char* logged;
  };
  // With no time-out the blade waits the 300 ms grace time; a time-out of 0 sends SIGKILL at once;
  // a time-out of 1 waits 1000 ms. A process that dies of SIGTERM ends with 143, and one that
  // needs SIGKILL ends with 137.
  const Case cases[] = {
      {"no time-out", "exec sleep 30", nullptr, "143", "SIGTERM sent, SIGKILL after 300 ms"},
      {"time-out 0", "exec sleep 30", "0", "137", "SIGKILL sent"},
      {"time-out 1 s, SIGTERM ignored", kIgnoresTerm, "1", "137",
       "SIGTERM sent, SIGKILL after 1000 ms"},
      {"no time-out, SIGTERM ignored", kIgnoresTerm, nullptr, "137",
       "SIGTERM sent, SIGKILL after 300 ms"},
  };
  startBlade();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pid = launch(c.script);
    expectReport(NORVD_CMD_DML_STATUS);
    // The trap must be in place before the signal comes.
    if (c.script == kIgnoresTerm) {
      ASSERT_TRUE(waitUntil(10, [&] { return fileExists(heDir() + "/ready.txt"); }));
    }
    Ptr<NORVCmdReply> reply = request(terminateRequest(pid, c.timeout));
    EXPECT_EQ(reply->returnCode, 0) << reply->errNo;
    EXPECT_EQ(idsOf(reply->datastream), std::vector<uint16_t>{NORVD_CMD_TERMINATE_RSP});
    const ReportSink::Request exited = expectReport(NORVD_CMD_SIGCHLD);
    EXPECT_EQ(exited.text(NORVD_AE_PID), pid);
    EXPECT_EQ(exited.text(NORVD_CMD_SIGCHLD_STATUS), c.status);
    EXPECT_EQ(exited.peerAddress, "127.0.0.2");
    // The log line names the element in hex even though the request gave it as 65536.
    EXPECT_TRUE(blades->logContains(0, "terminate ae_deid=0x00010000 pid=" + pid + ": " +
                                           c.logged))
        << log();
    ::unlink((heDir() + "/ready.txt").c_str());
  }
}

TEST_F(BladeSimTerminate, ReachesEverythingTheProgramStarted) {
  startBlade();
  // The shell waits for a child of its own; both go with the terminate.
  const std::string pid = launch("sleep 30 & echo $! > child.txt; wait");
  expectReport(NORVD_CMD_DML_STATUS);
  // The file can exist before the echo has filled it, so the wait is for non-empty content.
  ASSERT_TRUE(waitUntil(10, [&] { return !readFile(heDir() + "/child.txt").empty(); }));
  const pid_t grandchild = static_cast<pid_t>(std::stol(readFile(heDir() + "/child.txt")));
  // A time-out of 0 sends SIGKILL at once, and the shell, being killed, cannot pass on any signal
  // to its child itself.
  ASSERT_EQ(request(terminateRequest(pid, "0"))->returnCode, 0);
  expectReport(NORVD_CMD_SIGCHLD);
  // Orphaned, it is reaped by whoever adopts it; gone either way soon.
  EXPECT_TRUE(waitUntil(10, [&] {
    return ::kill(grandchild, 0) != 0 ||
           readFile("/proc/" + std::to_string(grandchild) + "/stat").find(") Z ") !=
               std::string::npos;
  }));
}

TEST_F(BladeSimTerminate, AProcessThatIsNotRunningHereIsRefusedWithEsrch) {
  startBlade();
  const std::string pid = launch("exit 0");
  expectReport(NORVD_CMD_DML_STATUS);
  expectReport(NORVD_CMD_SIGCHLD);
  struct Case {
    const char* what;
    GDSDatastream request;
    int errNo;
  };
  // Index 2 of a terminate request is the element ID, so this names a different element for a pid
  // that was launched.
  GDSDatastream otherElement = terminateRequest(pid, nullptr);
  otherElement[2] = new GDSVariable(NORVD_AE_DEID, "0x00020000");
  GDSDatastream noPid;
  noPid.push_back(new GDSVariable(0, NORVD_CMD_TERMINATE, nullptr));
  noPid.push_back(new GDSVariable(NORVD_AE_DEID, kAeDeid));
  // Three cases name no running process on this element and get ESRCH. The one with no pid is
  // malformed and gets NORVD_ERR_INVALID_ARG.
  const Case cases[] = {
      {"already ended", terminateRequest(pid, nullptr), ESRCH},
      {"never launched", terminateRequest("999999", nullptr), ESRCH},
      {"another element", otherElement, ESRCH},
      {"no pid", noPid, NORVD_ERR_INVALID_ARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ptr<NORVCmdReply> reply = request(c.request);
    EXPECT_EQ(reply->returnCode, -1);
    EXPECT_EQ(reply->errNo, c.errNo);
  }
  // Only the three ESRCH cases log this line, so the request with no pid is refused before any
  // process lookup.
  EXPECT_EQ(blades->countLogLines(0, ": no such process running"), 3u) << log();
}

}  // namespace
}  // namespace norvtest
