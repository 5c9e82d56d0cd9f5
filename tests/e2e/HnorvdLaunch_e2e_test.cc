// Launch, child status and terminate against the daemon and simulated blade
// daemons that start real local processes: the answers, the events, and the
// processes really ending.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/GDSIds.h"
#include "common/NORVCmd.h"
#include "common/NORVCmdReply.h"
#include "common/NORVErrors.h"
#include "e2e/HnorvdProcess.h"
#include "e2e/LaunchWorld.h"
#include "peers/EchoService.h"
#include "peers/ProtocolClient.h"
#include "support/ChildProcess.h"
#include "support/SimulatedBlades.h"

namespace norvtest {
namespace {

using HnorvdLaunchTest = LaunchWorld;

// Reserves processor 1 and launches a shell that sleeps a second and exits with 7. The reply must
// come while the shell still runs, and the exit must come back later as an event. The event
// carries the launch's DML id 21.
TEST_F(HnorvdLaunchTest, LaunchAnswersAfterTheReportAndTheExitReachesTheClient) {
  start();
  auto c = client(1, 4001);
  ASSERT_EQ(c->reserve(processor(1))->returnCode, 0);
  // The arguments after argv are the handle (11) and the DML id (21). The 21 reappears in the
  // event as NORVD_MY_DMLID.
  Ptr<NORVCmdReply> r = c->exec(processor(1), {"/bin/sh", "-c", "sleep 1; exit 7"}, 11, 21);
  ASSERT_EQ(r->returnCode, 0) << daemon.log() << blades->log(0);
  EXPECT_EQ(replyId(*r), NORVD_CMD_EXEC_RSP);
  const std::string aePid = aePidOf(*r);
  ASSERT_FALSE(aePid.empty());
  // The shell sleeps a second before exiting, so finding its pid still present here shows that the
  // reply was not held back until the exit.
  EXPECT_FALSE(processGone(aePid)) << "answered only once running";
  EXPECT_TRUE(daemon.logContains("exec: he_deid=0x01000000, he_pid=4001, ae_deid=0x01010100, ae_pid=" +
                                 aePid + ", ae_state=3, dml_status=0"));
  // The exit comes back to the client's call-back address as event 4.
  ASSERT_TRUE(waitUntil(15, [&] { return !c->events().empty(); })) << daemon.log();
  // The event's variables are compared in this exact order. The HE identifiers are the client's
  // own (core 1, pid 4001), and the MY_ identifiers name the launched process.
  EXPECT_EQ(pairs(c->events()[0]),
            (std::vector<std::pair<uint16_t, std::string>>{
                {NORVD_CMD_EVENT, "0"},
                {NORVD_EVENT_ID, "4"},
                {NORVD_HE_DEID, text(0x01000000)},
                {NORVD_HE_PID, "4001"},
                {NORVD_MY_DEID, text(processor(1))},
                {NORVD_MY_PID, aePid},
                {NORVD_MY_DMLID, "21"}}));
  // The daemon records the child's end when the blade sends its sigchld report, and logs it under
  // the client's HE identifiers.
  EXPECT_TRUE(daemon.waitForLog("sigchld: he_deid=0x01000000, he_pid=4001, ae_deid=0x01010100"));
}

// Each simulated blade answers its launch with its own status settings, and the test checks which
// errNo the daemon returns for each.
TEST_F(HnorvdLaunchTest, ReportedStatusDecidesTheAnswer) {
  struct Case {
    std::vector<std::string> bladeArgs;
    std::vector<std::string> argv;
    int errNo;
  };
  // Case b, counting from 1, runs on processor(b), which reaches the blade started with that
  // case's arguments. A status of -34980 gives resource busy, and status 5 gives launch failed. A
  // reported launch failure passes the blade's 5 through as the errNo. With no status report at
  // all the launch also fails, even though /bin/true runs.
  const Case cases[] = {
      {{"--dml-status", "-34980"}, {"/bin/sleep", "5"}, NORVD_ERR_RESOURCE_BUSY},
      {{"--dml-status", "5"}, {"/bin/sleep", "5"}, NORVD_ERR_LAUNCH_FAILED},
      {{"--launch-failure", "--dml-status", "5"}, {"/bin/sleep", "5"}, 5},
      {{"--no-dml-status"}, {"/bin/true"}, NORVD_ERR_LAUNCH_FAILED},
  };
  // Builds one argument list per case, in case order, so blade b lines up with case b.
  std::vector<std::vector<std::string>> bladeArgs;
  for (const Case& c : cases) bladeArgs.push_back(c.bladeArgs);
  start(bladeArgs);
  auto c = client(1, 4101);
  int b = 0;
  for (const Case& cs : cases) {
    // b counts from 1 so that it matches the processor numbers passed to processor().
    ++b;
    SCOPED_TRACE("blade " + std::to_string(b));
    ASSERT_EQ(c->reserve(processor(b))->returnCode, 0);
    // Handles run 101 to 104 and DML ids 201 to 204, so no launch reuses an identifier held by an
    // earlier one.
    Ptr<NORVCmdReply> r = c->exec(processor(b), cs.argv, 100 + b, 200 + b);
    EXPECT_EQ(r->returnCode, -1);
    EXPECT_EQ(r->errNo, cs.errNo) << daemon.log();
  }
}

TEST_F(HnorvdLaunchTest, TerminateEndsTheProcessAndAnswersRepeatsAsTheStateSays) {
  start();
  auto c = client(1, 4201);
  ASSERT_EQ(c->reserve(processor(1))->returnCode, 0);
  // Ignores SIGTERM, so the blade needs its grace period and a SIGKILL: the
  // second terminate arrives while the first is still in progress.
  Ptr<NORVCmdReply> r = c->exec(processor(1), {"/bin/sh", "-c", "trap '' TERM; sleep 60"}, 1, 1);
  ASSERT_EQ(r->returnCode, 0) << daemon.log();
  const std::string aePid = aePidOf(*r);
  // The first terminate starts the SIGTERM, grace period and SIGKILL sequence on the blade. The
  // next line's terminate lands while that sequence is still running.
  Ptr<NORVCmdReply> first = c->terminate(processor(1), aePid, "3");
  EXPECT_EQ(first->returnCode, 0) << daemon.log();
  Ptr<NORVCmdReply> second = c->terminate(processor(1), aePid);
  EXPECT_EQ(second->returnCode, 0);
  // A repeated terminate still answers with the terminate response id, not with an error reply.
  EXPECT_EQ(replyId(*second), NORVD_CMD_TERMINATE_RSP);
  // Checks that the launched pid itself has left the host, not only that the daemon's record
  // changed.
  EXPECT_TRUE(waitUntil(15, [&] { return processGone(aePid); })) << "the process really ends";
  // The blade logs SIGKILL only because the shell ignored SIGTERM and the grace period ran out.
  EXPECT_TRUE(blades->logContains(0, "SIGKILL")) << blades->log(0);
  // Waiting for the sigchld report makes sure the daemon has marked the process ended before the
  // next terminate is sent.
  ASSERT_TRUE(daemon.waitForLog("sigchld: he_deid=0x01000000, he_pid=4201")) << daemon.log();
  Ptr<NORVCmdReply> after = c->terminate(processor(1), aePid);
  // An ended process answers ESRCH, which differs from the no-such-process error given to unknown
  // pids below. This shows the ended record is still known.
  EXPECT_EQ(after->errNo, ESRCH);
  // Someone else's process, and a pid that matches nothing.
  auto other = client(2, 4202);
  // Client 2 names client 1's pid. That pid is not among client 2's processes, so it gets the same
  // error as a pid that matches nothing.
  EXPECT_EQ(other->terminate(processor(4, 2), aePid)->errNo, NORVD_ERR_NO_SUCH_PROCESS);
  EXPECT_EQ(c->terminate(processor(1), "999999")->errNo, NORVD_ERR_NO_SUCH_PROCESS);
}

// Every refusal the daemon gives before any process is started: no reservation, another client's
// reservation, the process limit, a reused handle and the HE's own id.
TEST_F(HnorvdLaunchTest, LaunchRefusals) {
  start();
  auto c = client(1, 4301);
  auto other = client(2, 4302);
  // Not reserved at all, then reserved by another client.
  EXPECT_EQ(c->exec(processor(1), {"/bin/true"}, 1, 1)->errNo, NORVD_ERR_INVALID_DEID);
  ASSERT_EQ(other->reserve(processor(4, 2))->returnCode, 0);
  // Processor 4 is now held by the other client, and the refusal is still invalid DE id. The log
  // line names the caller's pid, 4301.
  EXPECT_EQ(c->exec(processor(4), {"/bin/true"}, 1, 1)->errNo, NORVD_ERR_INVALID_DEID);
  EXPECT_TRUE(daemon.waitForLog("exec: de_id=0x01040100 is not reserved by he_pid=4301"));
  // The process limit of a processor is 1.
  ASSERT_EQ(c->reserve(processor(1))->returnCode, 0);
  // This sleep holds processor 1's single process slot for the rest of the test.
  ASSERT_EQ(c->exec(processor(1), {"/bin/sleep", "30"}, 2, 2)->returnCode, 0);
  EXPECT_EQ(c->exec(processor(1), {"/bin/sleep", "30"}, 3, 3)->errNo, NORVD_ERR_PROCESS_LIMIT);
  // A handle in use fails; the host itself is no element to launch on.
  ASSERT_EQ(c->reserve(processor(2))->returnCode, 0);
  // Handle 2 is still in use by the sleep on processor 1. Reusing it on processor 2 is refused
  // even with a fresh DML id, 9.
  EXPECT_EQ(c->exec(processor(2), {"/bin/true"}, 2, 9)->errNo, NORVD_ERR_INVALID_ARG);
  // 0x01000000 is the client's own HE id, the same one logged as he_deid above, so it is not an
  // element to launch on.
  EXPECT_EQ(c->exec(0x01000000, {"/bin/true"}, 5, 5)->errNo, NORVD_ERR_INVALID_DEID);
  EXPECT_TRUE(daemon.waitForLog("exec: invalid AE de_id 0x01000000"));
}

// Two launches share DML id 7 on different processors, and only the later one keeps a record.
TEST_F(HnorvdLaunchTest, ReusedDmlIdReplacesTheOlderRecord) {
  start();
  auto c = client(1, 4401);
  ASSERT_EQ(c->reserve(processor(1))->returnCode, 0);
  ASSERT_EQ(c->reserve(processor(2))->returnCode, 0);
  Ptr<NORVCmdReply> first = c->exec(processor(1), {"/bin/sleep", "30"}, 1, 7);
  ASSERT_EQ(first->returnCode, 0);
  // Same DML id on another element: the running record goes, and with it
  // the process limit it held on processor 1.
  ASSERT_EQ(c->exec(processor(2), {"/bin/sleep", "30"}, 2, 7)->returnCode, 0);
  // The limit of 1 would refuse this launch on processor 1 if the first record still held the
  // slot.
  EXPECT_EQ(c->exec(processor(1), {"/bin/sleep", "30"}, 3, 8)->returnCode, 0) << daemon.log();
  // Terminating by the first pid finds nothing, because the record itself is gone, not just its
  // slot.
  EXPECT_EQ(c->terminate(processor(1), aePidOf(*first))->errNo, NORVD_ERR_NO_SUCH_PROCESS);
}

// A launch on a blade whose daemon has died fails through the daemon's cached connection to that
// blade.
TEST_F(HnorvdLaunchTest, BrokenCachedBladeConnectionFailsLaterRequests) {
  start();
  auto c = client(1, 4501);
  ASSERT_EQ(c->reserve(processor(1))->returnCode, 0);
  ASSERT_EQ(c->exec(processor(1), {"/bin/true"}, 1, 1)->returnCode, 0);
  // Waiting for the sigchld report ensures the first exchange with the blade has finished before
  // the blade is killed.
  ASSERT_TRUE(daemon.waitForLog("sigchld: he_deid=0x01000000, he_pid=4501")) << daemon.log();
  // The blade daemon dies; its connection in the client's cache breaks.
  blades->process(0).signal(SIGKILL);
  ASSERT_TRUE(blades->process(0).wait(10));
  Ptr<NORVCmdReply> r = c->exec(processor(1), {"/bin/true"}, 2, 2);
  EXPECT_EQ(r->returnCode, -1);
  // Which errno the broken connection surfaces can vary, so the test accepts any of these three.
  EXPECT_TRUE(r->errNo == EPIPE || r->errNo == ECONNRESET || r->errNo == ESPIPE) << r->errNo;
}

// Launches a long sleep on each of processors 1 to 3, then sends EXIT. The exit must end all three
// processes and free the reservations.
TEST_F(HnorvdLaunchTest, ExitEndsEveryProcessTheClientStarted) {
  start();
  auto c = client(1, 4601);
  std::vector<std::string> pids;
  for (int b = 1; b <= 3; ++b) {
    ASSERT_EQ(c->reserve(processor(b))->returnCode, 0);
    Ptr<NORVCmdReply> r = c->exec(processor(b), {"/bin/sleep", "60"}, b, b);
    ASSERT_EQ(r->returnCode, 0) << daemon.log();
    pids.push_back(aePidOf(*r));
  }
  // A raw EXIT datastream sent on the client's own connection, carrying the client's HE
  // identifiers.
  Ptr<NORVCmdReply> r = c->client.request(makeDatastream(
      {{NORVD_CMD_EXIT, nullptr}, {NORVD_HE_DEID, "0x01000000"}, {NORVD_HE_PID, "4601"}}), 30);
  EXPECT_EQ(r->returnCode, 0) << daemon.log();
  // The pids are checked right after the reply with no waiting, so exit answers only after every
  // launched process has ended.
  for (const std::string& pid : pids) EXPECT_TRUE(processGone(pid)) << pid;
  // Blades 0 to 2 serve processors 1 to 3, and each blade must log its own exit.
  for (size_t b = 0; b < 3; ++b) EXPECT_TRUE(blades->waitForLog(b, "exit")) << blades->log(b);
  // Everything is free again.
  auto next = client(1, 4602);
  // A new client on the same core can reserve processor 1 again, which shows the exit released the
  // earlier reservation.
  EXPECT_EQ(next->reserve(processor(1))->returnCode, 0);
}

// The single blade runs with --no-sigchld, so the end of a terminated process is never reported to
// the daemon.
TEST_F(HnorvdLaunchTest, ExitWithABladeThatNeverReportsTheEndFinishesWithinItsBound) {
  start({{"--no-sigchld"}});
  auto c = client(1, 4651);
  ASSERT_EQ(c->reserve(processor(1))->returnCode, 0);
  Ptr<NORVCmdReply> r = c->exec(processor(1), {"/bin/sleep", "60"}, 1, 1);
  ASSERT_EQ(r->returnCode, 0) << daemon.log();
  // The terminate succeeds, but the blade never reports the end: exit
  // waits a few receive time-outs (1 s here) and counts it as ended.
  Ptr<NORVCmdReply> e = c->client.request(makeDatastream(
      {{NORVD_CMD_EXIT, nullptr}, {NORVD_HE_DEID, "0x01000000"}, {NORVD_HE_PID, "4651"}}), 30);
  // Exit still succeeds once its bounded wait for the report runs out.
  EXPECT_EQ(e->returnCode, 0) << daemon.log();
  // The daemon logs the missing report, naming processor 1 and the launched pid.
  EXPECT_TRUE(daemon.logContains("exit: no exit report for deid=0x01010100 ae_pid=" + aePidOf(*r)))
      << daemon.log();
  // The daemon closes the client's connection after answering the exit.
  EXPECT_TRUE(c->client.waitForClose());
  // The record is gone: the element can be taken and used again.
  auto next = client(1, 4652);
  ASSERT_EQ(next->reserve(processor(1))->returnCode, 0);
}

// For each case a fresh connection runs INIT, with or without KEEP_CWD, then RESERVE, EXEC and
// EXIT. The blade's exit line for that HE pid must say kept or removed, according to the choice
// made at INIT.
TEST_F(HnorvdLaunchTest, ExitForwardsTheKeepWorkingDirectoryChoiceOfInit) {
  start();
  struct Case {
    bool keepAtInit;
    const char* logged;
  };
  const Case cases[] = {{true, "kept "}, {false, "removed "}};
  // pid is incremented before use, so the two cases run as HE pids 4661 and 4662 and never share a
  // record.
  long pid = 4660;
  for (const Case& cs : cases) {
    ++pid;
    // A plain ProtocolClient is used so the INIT can be built by hand and carry or omit KEEP_CWD.
    ProtocolClient client("127.0.0.1", daemon.port());
    GDSDatastream init = makeDatastream(
        {{NORVD_CMD_INIT, nullptr}, {NORVD_VERSION_ID, "2.0"}, {NORVD_USERNAME, "joe"},
         {NORVD_HE_PID, std::to_string(pid).c_str()}, {NORVD_HE_DEID, "0x01000000"}});
    // KEEP_CWD is sent with no value; its presence alone is the request to keep.
    if (cs.keepAtInit) init.push_back(new GDSVariable(NORVD_CMD_INIT_KEEP_CWD, nullptr));
    ASSERT_EQ(client.request(init)->returnCode, 0);
    ASSERT_EQ(client.request(makeDatastream({{NORVD_CMD_RESERVE, nullptr},
                                             {NORVD_AE_DEID, text(processor(1)).c_str()}}))
                  ->returnCode,
              0);
    GDSDatastream exec = makeDatastream(
        {{NORVD_CMD_EXEC, "/bin/true"}, {NORVD_AE_DEID, text(processor(1)).c_str()},
         {NORVD_AE_PROCESS_HANDLE, "1"}, {NORVD_DMLID, "1"}, {NORVD_HE_PORT, "9"}});
    ASSERT_EQ(client.request(exec)->returnCode, 0) << daemon.log();
    // The exit request itself does not ask to keep anything.
    ASSERT_EQ(client.request(makeDatastream({{NORVD_CMD_EXIT, nullptr},
                                             {NORVD_HE_DEID, "0x01000000"},
                                             {NORVD_HE_PID, std::to_string(pid).c_str()}}))
                  ->returnCode,
              0);
    // The trailing ": " ends the pid, so waiting for 4661 cannot match a longer pid such as 46610.
    EXPECT_TRUE(blades->waitForLog(0, "exit he_deid=0x01000000 he_pid=" + std::to_string(pid) +
                                          ": ")) << blades->log(0);
    const std::string log = blades->log(0);
    // rfind takes the latest exit line for this pid, and the search for kept or removed starts
    // there, so a line from the other case is never read.
    const size_t line = log.rfind("he_pid=" + std::to_string(pid) + ": ");
    ASSERT_NE(line, std::string::npos);
    EXPECT_NE(log.find(cs.logged, line), std::string::npos) << log.substr(line);
  }
}

// The blade never sends a launch status, so the exec stays pending. SIGTERM sent to the daemon
// during that wait must still end it promptly with exit code 0.
TEST_F(HnorvdLaunchTest, ShutdownDuringALaunchThatNeverReportsEndsPromptly) {
  start({{"--no-dml-status"}});
  auto c = client(1, 4701);
  ASSERT_EQ(c->reserve(processor(1))->returnCode, 0);
  // The exec runs on its own thread because its reply never comes before the shutdown. Its
  // exception is swallowed because the connection drops when the daemon ends.
  std::thread launcher([&] {
    try {
      c->exec(processor(1), {"/bin/sleep", "60"}, 1, 1, 60);
    } catch (const std::exception&) {
    }
  });
  // The blade logging exec shows that the launch request reached it, so the daemon is now waiting
  // on the status.
  ASSERT_TRUE(blades->waitForLog(0, "exec")) << blades->log(0);
  sleep(1);
  daemon.process().signal(SIGTERM);
  const bool ended = daemon.process().wait(30);
  // SIGKILL is only clean-up after 30 s, so that join() below does not wait on a daemon that never
  // ends.
  if (!ended) daemon.process().signal(SIGKILL);
  launcher.join();
  ASSERT_TRUE(ended) << daemon.log();
  // Exit code 0 shows that the SIGTERM led to an ordinary shutdown.
  EXPECT_EQ(daemon.process().exitCode(), 0);
}

// Status and sigchld reports sent on a connection that is not a blade's are refused with invalid
// arg, and each refusal is logged.
TEST_F(HnorvdLaunchTest, ReportsFromAnAddressThatIsNoBladeAreRefused) {
  start();
  auto c = client(1, 4801);
  // The impostor connects straight to the daemon's port and never sends INIT.
  ProtocolClient impostor("127.0.0.1", daemon.port());
  struct Case {
    uint16_t command;
    const char* logged;
  };
  const Case cases[] = {{NORVD_CMD_DML_STATUS, "dml_status: refused, 127.0.0.1"},
                        {NORVD_CMD_SIGCHLD, "sigchld: refused, 127.0.0.1"}};
  for (const Case& cs : cases) {
    // Both report kinds carry every variable either one uses, so the refusal cannot come from a
    // missing field.
    Ptr<NORVCmdReply> r = impostor.request(makeDatastream(
        {{cs.command, nullptr}, {NORVD_HE_PID, "4801"}, {NORVD_HE_DEID, "0x01000000"},
         {NORVD_AE_PID, "1"}, {NORVD_AE_DEID, "0x01010100"}, {NORVD_AE_PROCESS_HANDLE, "1"},
         {NORVD_CMD_DML_STATUS_CODE, "0"}, {NORVD_CMD_SIGCHLD_STATUS, "0"}}));
    EXPECT_EQ(r->errNo, NORVD_ERR_INVALID_ARG);
    EXPECT_TRUE(daemon.waitForLog(cs.logged)) << cs.logged;
  }
}

}  // namespace
}  // namespace norvtest
