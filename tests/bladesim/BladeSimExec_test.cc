// Launches: a real local process with exactly the request's arguments and
// environment, in the client's working directory, answered with its pid and
// followed by a DML status report and an exit report, both sent from the
// blade's own address to hnorvd's port.

#include <gtest/gtest.h>

#include <cerrno>

#include "bladesim/BladeSimWorld.h"
#include "common/GDSIds.h"
#include "common/NORVErrors.h"

namespace norvtest {
namespace {

class BladeSimExec : public BladeSimTest {};

// Checks one launch end to end. The reply carries exactly the response and the pid. Then come a
// DML status report with code 0 and an exit report with the script's exit status 3, both naming
// the HE and AE identities and the same pid.
TEST_F(BladeSimExec, RunsTheProgramAndReportsItsStatusAndExit) {
  startBlade();
  // $0 and $1 come from the request's arguments; HOME is in the
  // simulator's environment but not in the request's.
  const std::string script =
      "printf '%s|%s|%s|%s' \"$0\" \"$1\" \"$NORV_TEST_VALUE\" \"${HOME-unset}\" > out.txt; "
      "pwd > cwd.txt; exit 3";
  // With sh -c, the argument after the script becomes $0, so out.txt should read zero|one.
  // ${HOME-unset} prints unset only when HOME is absent, which shows that the request's
  // environment replaces the simulator's and is not added to it.
  Ptr<NORVCmdReply> reply = request(
      execRequest("/bin/sh", {"-c", script, "zero", "one"}, {"NORV_TEST_VALUE=forty two"}));
  ASSERT_EQ(reply->returnCode, 0) << reply->errNo << "\n" << log();
  // idsOf lists the variables in order, so comparing the exact vector also rules out extra
  // variables.
  EXPECT_EQ(idsOf(reply->datastream), (std::vector<uint16_t>{NORVD_CMD_EXEC_RSP, NORVD_AE_PID}));
  const std::string pid = reply->datastream.find(NORVD_AE_PID)->getString();
  EXPECT_GT(std::stol(pid), 0);

  const ReportSink::Request dml = expectReport(NORVD_CMD_DML_STATUS);
  EXPECT_EQ(dml.peerAddress, "127.0.0.2");
  EXPECT_EQ(idsOf(dml.datastream),
            (std::vector<uint16_t>{NORVD_CMD_DML_STATUS, NORVD_HE_PID, NORVD_HE_DEID, NORVD_AE_PID,
                                   NORVD_AE_DEID, NORVD_CMD_DML_STATUS_CODE}));
  EXPECT_EQ(dml.text(NORVD_HE_PID), kHePid);
  EXPECT_EQ(dml.text(NORVD_HE_DEID), kHeDeid);
  EXPECT_EQ(dml.text(NORVD_AE_PID), pid);
  EXPECT_EQ(dml.text(NORVD_AE_DEID), kAeDeid);
  EXPECT_EQ(dml.text(NORVD_CMD_DML_STATUS_CODE), "0");

  const ReportSink::Request exited = expectReport(NORVD_CMD_SIGCHLD);
  EXPECT_EQ(exited.peerAddress, "127.0.0.2");
  EXPECT_EQ(idsOf(exited.datastream),
            (std::vector<uint16_t>{NORVD_CMD_SIGCHLD, NORVD_HE_PID, NORVD_HE_DEID, NORVD_AE_PID,
                                   NORVD_AE_DEID, NORVD_AE_PROCESS_HANDLE,
                                   NORVD_CMD_SIGCHLD_STATUS}));
  EXPECT_EQ(exited.text(NORVD_HE_PID), kHePid);
  EXPECT_EQ(exited.text(NORVD_HE_DEID), kHeDeid);
  EXPECT_EQ(exited.text(NORVD_AE_PID), pid);
  EXPECT_EQ(exited.text(NORVD_AE_DEID), kAeDeid);
  // 5 is the handle the request carried, as the log line with handle=5 below shows.
  EXPECT_EQ(exited.text(NORVD_AE_PROCESS_HANDLE), "5");
  EXPECT_EQ(exited.text(NORVD_CMD_SIGCHLD_STATUS), "3");

  EXPECT_EQ(readFile(heDir() + "/out.txt"), "zero|one|forty two|unset");
  // The program ran in heDir(), the client's working directory; the newline is pwd's.
  EXPECT_EQ(readFile(heDir() + "/cwd.txt"), heDir() + "\n");
  EXPECT_EQ(blades->countLogLines(0, "exec /bin/sh: he_deid=0x01000000 he_pid=4242"), 1u) << log();
  EXPECT_EQ(blades->countLogLines(0, "dml_status ae_deid=0x00010000 handle=5 pid=" + pid), 1u);
  // Logged once the answer is in, which may be after the sink has it.
  const std::string reported = "sigchld ae_deid=0x00010000 handle=5 pid=" + pid +
                               " status=3: reported to hnorvd at 127.0.0.1:" +
                               std::to_string(sink.port());
  EXPECT_TRUE(blades->waitForLog(0, reported)) << log();
  EXPECT_EQ(blades->countLogLines(0, reported), 1u);
}

TEST_F(BladeSimExec, TheProgramStartsWithNoSignalBlockedOrIgnored) {
  startBlade();
  // grep inherits the masks the simulator gave the shell. All-zero SigBlk and SigIgn lines mean
  // nothing is blocked or ignored, and grep's status 0 shows both lines matched.
  launch("grep -E '^Sig(Blk|Ign):' /proc/self/status > signals.txt");
  expectReport(NORVD_CMD_DML_STATUS);
  EXPECT_EQ(expectReport(NORVD_CMD_SIGCHLD).text(NORVD_CMD_SIGCHLD_STATUS), "0");
  EXPECT_EQ(readFile(heDir() + "/signals.txt"),
            "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST_F(BladeSimExec, TheProgramsStandardStreamsGoToFilesOfItsHandle) {
  startBlade();
  // The second argument picks the handle, which names the ae-8.stdout and ae-8.stderr files in the
  // working directory.
  launch("echo to-out; echo to-err >&2", "8");
  expectReport(NORVD_CMD_DML_STATUS);
  expectReport(NORVD_CMD_SIGCHLD);
  EXPECT_EQ(readFile(heDir() + "/ae-8.stdout"), "to-out\n");
  EXPECT_EQ(readFile(heDir() + "/ae-8.stderr"), "to-err\n");
}

TEST_F(BladeSimExec, AProcessEndedBySignalIsReportedAs128PlusTheSignal) {
  startBlade();
  // The shell kills itself with SIGUSR1, which is 10 on Linux, so the reported status is 128 + 10
  // = 138.
  launch("kill -USR1 $$");
  expectReport(NORVD_CMD_DML_STATUS);
  EXPECT_EQ(expectReport(NORVD_CMD_SIGCHLD).text(NORVD_CMD_SIGCHLD_STATUS), "138");
}

TEST_F(BladeSimExec, TheCommandLineAddressOverridesTheOneInTheRequest) {
  startBlade({"--hnorvd_address", "127.0.0.1"});
  GDSDatastream ds = execRequest("/bin/true", {});
  // What the request names is a daemon that is not there.
  for (auto& v : ds)
    if (v->getId() == NORVD_HE_IP) v = new GDSVariable(NORVD_HE_IP, "127.0.0.9");
  ASSERT_EQ(request(ds)->returnCode, 0);
  EXPECT_EQ(expectReport(NORVD_CMD_DML_STATUS).peerAddress, "127.0.0.2");
  expectReport(NORVD_CMD_SIGCHLD);
}

TEST_F(BladeSimExec, AnUnreachableHnorvdIsLoggedAndTheProcessStillReaped) {
  // freeTcpPort gives a port with no listener, so every report fails to connect. The sigchld log
  // line still appears, which shows the child was reaped, and the sink receives nothing.
  startBlade({"--hnorvd_port", std::to_string(freeTcpPort())});
  const std::string pid = launch("exit 0");
  EXPECT_TRUE(blades->waitForLog(0, "sigchld ae_deid=0x00010000 handle=5 pid=" + pid +
                                        " status=0: cannot connect to hnorvd"))
      << log();
  EXPECT_TRUE(blades->logContains(0, "dml_status ae_deid=0x00010000 handle=5 pid=" + pid));
  EXPECT_EQ(sink.received(), 0u);
}

TEST_F(BladeSimExec, LaunchesThatCannotBeMadeAreRefusedWithoutReports) {
  struct Case {
    const char* what;
    GDSDatastream request;
    int errNo;
    const char* logged;
  };
  // Copies the datastream without the variables of the given id. With envPrefix set, only those
  // whose text starts with the prefix are dropped, so other environment entries stay.
  auto without = [](GDSDatastream ds, uint16_t id, const char* envPrefix = nullptr) {
    GDSDatastream out;
    for (const auto& v : ds) {
      if (v->getId() == id &&
          (envPrefix == nullptr || std::string(v->getString()).rfind(envPrefix, 0) == 0))
        continue;
      out.push_back(v);
    }
    return out;
  };
  const GDSDatastream good = execRequest("/bin/true", {});
  // A start failure passes on the system errno (ENOENT, EACCES), while a missing or empty request
  // field gives NORVD_ERR_INVALID_ARG. Each case must leave no AE pid in the reply and must
  // produce a matching log line.
  const Case cases[] = {
      {"no such program", execRequest("/no/such/program", {}), ENOENT,
       "exec /no/such/program: cannot start: No such file or directory"},
      {"not executable", execRequest("/etc/passwd", {}), EACCES,
       "exec /etc/passwd: cannot start: Permission denied"},
      {"no program path", execRequest("", {}), NORVD_ERR_INVALID_ARG, "missing program path"},
      {"no AE de_id", without(good, NORVD_AE_DEID), NORVD_ERR_INVALID_ARG, "missing ae_deid"},
      {"no handle", without(good, NORVD_AE_PROCESS_HANDLE), NORVD_ERR_INVALID_ARG,
       "missing AE process handle"},
      {"no HE pid", without(good, NORVD_CMD_EXEC_ENV, "NORV_HYBRID_INTERNAL_PARENT_PID="),
       NORVD_ERR_INVALID_ARG, "missing the HE identity"},
  };
  startBlade();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ptr<NORVCmdReply> reply = request(c.request);
    EXPECT_EQ(reply->returnCode, -1);
    EXPECT_EQ(reply->errNo, c.errNo);
    EXPECT_TRUE(reply->datastream.find(NORVD_AE_PID).isNull());
    EXPECT_TRUE(blades->logContains(0, c.logged)) << log();
  }
  // A launch that works afterwards reports first: nothing was queued before.
  launch("exit 0");
  // The first report after the refusals must be this launch's DML status, carrying kAeDeid.
  EXPECT_EQ(expectReport(NORVD_CMD_DML_STATUS).text(NORVD_AE_DEID), kAeDeid);
}

}  // namespace
}  // namespace norvtest
