// The faults chosen on the command line: connections refused or closed,
// requests left unanswered or answered late, DML status reports changed or
// missing, the simulator ending before it reports; and the benchmark mode.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cerrno>

#include "bladesim/BladeSimWorld.h"
#include "common/GDSIds.h"
#include "common/GDSSocketClient.h"
#include "common/NORVErrors.h"

namespace norvtest {
namespace {

// Runs the simulator with one fault or mode flag per test and checks the effect from up to three
// sides: the client connection (refused, closed, silent or late), the reports that reach the sink,
// and the blade's log. Requests come from the local builders here and from execRequest and
// terminateRequest. They are sent either on one connection from connect, so that a later reply can
// be matched against an earlier request, or through request and launch, which each open a fresh
// connection. Each test calls startBlade before anything else, because every other helper works on
// the blade it starts; the table test calls it once per case.
GDSDatastream debugOff() {
  GDSDatastream ds;
  ds.push_back(new GDSVariable(NORVD_CMD_DEBUG, "0"));
  return ds;
}

// A ping the blade answers in its default setup: sequence number 1 and version 2.0, which the ping
// tests show is accepted.
GDSDatastream ping() {
  GDSDatastream ds;
  ds.push_back(new GDSVariable(0, NORVD_CMD_PING, nullptr));
  ds.push_back(new GDSVariable(NORVD_CMD_PING_SEQNBR, "1"));
  ds.push_back(new GDSVariable(NORVD_VERSION_ID, "2.0"));
  return ds;
}

class BladeSimFaults : public BladeSimTest {};

TEST_F(BladeSimFaults, RefusedConnectionsAreNeverAccepted) {
  startBlade({"--refuse-connections"});
  try {
    // Making the client is itself the connect, so with nothing listening the constructor throws
    // and the next line is reached only if the connect succeeds.
    GDSSocketClient c(SimulatedBlades::address(0).c_str(), blades->port(), 5);
    ADD_FAILURE() << "connected";
  } catch (const GDSSocket::Error& e) {
    // ECONNREFUSED tells a refused connect apart from other socket errors, such as a time-out.
    EXPECT_EQ(e.getErrno(), ECONNREFUSED) << e.what();
  }
  EXPECT_TRUE(blades->logContains(0, "not listening (--refuse-connections)"));
}

TEST_F(BladeSimFaults, ClosedConnectionsEndBeforeAnyAnswer) {
  startBlade({"--close-connections"});
  auto client = connect();
  client->send(ping());
  // True here means the peer closed the connection with no reply sent for the ping.
  EXPECT_TRUE(client->waitForClose());
  EXPECT_TRUE(blades->waitForLog(0, "closed at once (--close-connections)"));
}

TEST_F(BladeSimFaults, CloseOnEndsTheConnectionAtThatCommandOnly) {
  startBlade({"--close-on", "exec", "--close-on", "ping"});
  // Each closing command is tried on its own fresh connection, because the previous connection is
  // already closed.
  for (const GDSDatastream& closing : {ping(), execRequest("/bin/true", {})}) {
    auto client = connect();
    // Other requests on the connection are answered as usual.
    EXPECT_EQ(client->request(debugOff())->returnCode, 0);
    client->send(closing);
    EXPECT_TRUE(client->waitForClose());
  }
  // There is one log line per closing command, so the count is two.
  EXPECT_EQ(blades->countLogLines(0, ": closing the connection (--close-on)"), 2u) << log();
  // No report reached the sink, so the exec closed by --close-on started nothing that was
  // reported.
  EXPECT_EQ(sink.received(), 0u);
}

TEST_F(BladeSimFaults, NoAnswerTakesTheRequestAndAnswersTheNextOne) {
  startBlade({"--no-answer", "exec"});
  auto client = connect();
  // Sent without waiting for a reply, because none comes for the exec.
  client->send(execRequest("/bin/true", {}));
  // The next reply on the connection is the ping's: the launch was never
  // answered, and nothing was started for it either.
  Ptr<NORVCmdReply> reply = client->request(ping());
  EXPECT_EQ(replyId(*reply), NORVD_CMD_PING_RSP);
  EXPECT_EQ(reply->returnCode, 0);
  EXPECT_TRUE(blades->logContains(0, "exec from 127.0.0.1:"));
  EXPECT_TRUE(blades->logContains(0, "left unanswered (--no-answer)"));
  // No launch line is logged, which shows the unanswered exec was also never carried out.
  EXPECT_FALSE(blades->logContains(0, "exec /bin/true"));
}

TEST_F(BladeSimFaults, DelayedAnswersComeNoSoonerThanTheDelay) {
  startBlade({"--delay-ms", "300"});
  auto client = connect();
  const auto begin = std::chrono::steady_clock::now();
  Ptr<NORVCmdReply> reply = client->request(ping());
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(reply->returnCode, 0);
  // Only a lower bound is checked, since the reply may come later than the delay but must not come
  // sooner.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 300);
}

TEST_F(BladeSimFaults, TheDmlStatusReportSaysWhatWasChosen) {
  struct Case {
    std::vector<std::string> args;
    const char* script;
    const char* code;
    bool launchFailure;
    const char* exitStatus;
  };
  // The first two cases change only the reported code, and the process still exits with 3. With
  // --launch-failure the code defaults to -34959 unless --dml-status gives one. The long sleep is
  // killed, so its status is 137, which is 128 plus SIGKILL's 9.
  const Case cases[] = {
      {{"--dml-status", "5"}, "exit 3", "5", false, "3"},
      {{"--dml-status", "-34980"}, "exit 3", "-34980", false, "3"},
      // A failed launch does not go on running: it is killed.
      {{"--launch-failure"}, "exec sleep 30", "-34959", true, "137"},
      {{"--launch-failure", "--dml-status", "7"}, "exec sleep 30", "7", true, "137"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    startBlade(c.args);
    const std::string pid = launch(c.script);
    const ReportSink::Request dml = expectReport(NORVD_CMD_DML_STATUS);
    EXPECT_EQ(dml.text(NORVD_CMD_DML_STATUS_CODE), c.code);
    EXPECT_EQ(dml.text(NORVD_AE_PID), pid);
    // The launch-failure marker is present exactly when the case asks for one.
    EXPECT_EQ(!dml.datastream.find(NORVD_CMD_DML_STATUS_LAUNCH_FAILURE).isNull(),
              c.launchFailure);
    // The last ID in the report is the marker when there is one, and otherwise the status code.
    EXPECT_EQ(idsOf(dml.datastream).back(), c.launchFailure
                                                ? NORVD_CMD_DML_STATUS_LAUNCH_FAILURE
                                                : NORVD_CMD_DML_STATUS_CODE);
    // The end of the process is still reported after the status report, faulted or not.
    EXPECT_EQ(expectReport(NORVD_CMD_SIGCHLD).text(NORVD_CMD_SIGCHLD_STATUS), c.exitStatus);
  }
}

TEST_F(BladeSimFaults, NoDmlStatusReportsOnlyTheEnd) {
  startBlade({"--no-dml-status"});
  const std::string pid = launch("exit 3");
  const ReportSink::Request first = expectReport(NORVD_CMD_SIGCHLD);
  EXPECT_EQ(first.text(NORVD_AE_PID), pid);
  EXPECT_EQ(first.text(NORVD_CMD_SIGCHLD_STATUS), "3");
  // Nothing about a DML status appears in the log, so the report was left out entirely rather than
  // failing to send.
  EXPECT_FALSE(blades->logContains(0, "dml_status"));
}

TEST_F(BladeSimFaults, NoSigchldReportsOnlyTheStatus) {
  startBlade({"--no-sigchld"});
  const std::string pid = launch("exit 3");
  EXPECT_EQ(expectReport(NORVD_CMD_DML_STATUS).text(NORVD_AE_PID), pid);
  ASSERT_TRUE(blades->waitForLog(0, "not reported (--no-sigchld)")) << log();
  // The sink got one report, the DML status, so the end of the process was never sent.
  EXPECT_EQ(sink.received(), 1u) << "the end of the process was reported";
}

TEST_F(BladeSimFaults, ExitBeforeReportEndsTheSimulatorAndItsProcesses) {
  startBlade({"--exit-before-report"});
  const std::string pid = launch("exec sleep 30");
  ASSERT_TRUE(blades->process(0).wait(10)) << log();
  // Exit code 2 is what the simulator returns when it quits in place of reporting.
  EXPECT_EQ(blades->process(0).exitCode(), 2);
  EXPECT_TRUE(blades->logContains(0, "exiting instead of reporting (--exit-before-report)"))
      << log();
  EXPECT_EQ(sink.received(), 0u);
  // Its process went with it (killed; reaped by whoever adopted it).
  const pid_t child = static_cast<pid_t>(std::stol(pid));
  // kill with signal 0 only checks whether the pid exists. A zombie still exists, so " Z " after
  // the closing parenthesis of the command name in /proc/<pid>/stat counts as gone too.
  EXPECT_TRUE(waitUntil(10, [&] {
    return ::kill(child, 0) != 0 ||
           readFile("/proc/" + pid + "/stat").find(") Z ") != std::string::npos;
  }));
}

TEST_F(BladeSimFaults, BenchmarkModeAnswersAndReportsWithoutStartingAProcess) {
  startBlade({"--benchmark"});
  // A program that does not exist: nothing is started, so it does not
  // matter.
  Ptr<NORVCmdReply> reply = request(execRequest("/no/such/program", {}));
  ASSERT_EQ(reply->returnCode, 0);
  const std::string pid = reply->datastream.find(NORVD_AE_PID)->getString();
  // A benchmark pid is at least 10000000.
  EXPECT_GE(std::stol(pid), 10000000);
  const ReportSink::Request dml = expectReport(NORVD_CMD_DML_STATUS);
  EXPECT_EQ(dml.text(NORVD_AE_PID), pid);
  EXPECT_EQ(dml.text(NORVD_CMD_DML_STATUS_CODE), "0");
  EXPECT_EQ(dml.peerAddress, "127.0.0.2");

  // It "runs" until it is terminated.
  EXPECT_EQ(request(terminateRequest(pid, nullptr))->returnCode, 0);
  const ReportSink::Request exited = expectReport(NORVD_CMD_SIGCHLD);
  EXPECT_EQ(exited.text(NORVD_AE_PID), pid);
  // The simulated process ends as if by SIGTERM: 128 plus 15 gives 143.
  EXPECT_EQ(exited.text(NORVD_CMD_SIGCHLD_STATUS), "143");
  EXPECT_TRUE(blades->logContains(0, "(simulated)"));
}

}  // namespace
}  // namespace norvtest
