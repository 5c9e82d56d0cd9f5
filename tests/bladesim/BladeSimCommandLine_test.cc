// The simulator as a process: refusing a bad command line or an address it
// cannot listen on, and stopping cleanly on SIGTERM and SIGINT with its
// processes ended.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <string>

#include "bladesim/BladeSimWorld.h"
#include "common/GDSIds.h"
#include "common/GDSSocketServer.h"
#include "support/ChildProcess.h"

namespace norvtest {
namespace {

TEST(BladeSimCommandLine, BadOptionsExitWithStatusOneAndUsageOnStandardError) {
  TempDir dir;
  const RunResult r = runProgram(NORV_BLADESIM_PATH, {"--address", "127.0.0.2", "--port", "x"},
                                 dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("anorvd-sim: invalid --port x"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("usage:"), std::string::npos);
  EXPECT_EQ(r.out, "");
}

TEST(BladeSimCommandLine, AnAddressInUseIsReportedAndEndsWithStatusOne) {
  TempDir dir;
  // Something else already listens on the blade's address and port.
  Ptr<GDSSocketServer> taken(new GDSSocketServer("127.0.0.2", 0));
  const std::string port = taken->localPort();
  const RunResult r =
      runProgram(NORV_BLADESIM_PATH,
                 {"--address", "127.0.0.2", "--port", port, "--log", dir.file("sim.log"),
                  "--workdir", dir.file("work")},
                 dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("anorvd-sim: cannot listen on 127.0.0.2:" + port + ": "),
            std::string::npos)
      << r.err;
  EXPECT_NE(readFile(dir.file("sim.log")).find("cannot listen on 127.0.0.2:" + port),
            std::string::npos);
}

TEST(BladeSimCommandLine, AnUnwritableLogIsReportedAndEndsWithStatusOne) {
  TempDir dir;
  const RunResult r =
      runProgram(NORV_BLADESIM_PATH,
                 {"--address", "127.0.0.2", "--log", dir.file("no/such/dir/sim.log")}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("no/such/dir/sim.log"), std::string::npos) << r.err;
}

TEST(BladeSimCommandLine, AStopSignalIgnoredAtStartStaysIgnored) {
  TempDir dir;
  const int port = freeTcpPort("127.0.0.2");
  // As a shell starts a background job: SIGINT ignored.
  ChildProcess sim("/bin/sh",
                   {"-c", "trap '' INT; exec \"$0\" \"$@\"", NORV_BLADESIM_PATH, "--address",
                    "127.0.0.2", "--port", std::to_string(port), "--log", dir.file("sim.log"),
                    "--workdir", dir.file("work")},
                   dir.path());
  ASSERT_TRUE(waitUntil(10, [&] {
    return readFile(dir.file("sim.log")).find("anorvd-sim ready on") != std::string::npos;
  })) << sim.err();
  // Both are pending before the simulator looks; an INT it took would be
  // taken first.
  sim.signal(SIGINT);
  sim.signal(SIGTERM);
  ASSERT_TRUE(sim.wait(10));
  EXPECT_EQ(sim.exitCode(), 0);
  const std::string log = readFile(dir.file("sim.log"));
  EXPECT_NE(log.find("stopping on signal 15"), std::string::npos) << log;
  EXPECT_EQ(log.find("stopping on signal 2"), std::string::npos) << log;
}

class BladeSimStop : public BladeSimTest {};

TEST_F(BladeSimStop, StopSignalsEndTheSimulatorAndItsProcessesWithoutReports) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    startBlade();
    const std::string pid = launch("exec sleep 30");
    expectReport(NORVD_CMD_DML_STATUS);
    const pid_t child = static_cast<pid_t>(std::stol(pid));
    ASSERT_EQ(::kill(child, 0), 0);
    // A report the simulator sends is answered before it goes on, and the
    // sink records it before answering: none can arrive after its end.
    const size_t reportsBefore = sink.received();

    blades->process(0).signal(sig);
    ASSERT_TRUE(blades->process(0).wait(10)) << log();
    EXPECT_EQ(blades->process(0).exitCode(), 0);
    // The simulator reaped it before it went, so the pid is free again.
    EXPECT_EQ(::kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_NE(log().find("stopping on signal " + std::to_string(sig)), std::string::npos);
    EXPECT_NE(log().find("not reported, the simulator is stopping"), std::string::npos);
    EXPECT_NE(log().find("anorvd-sim stopped"), std::string::npos);
    EXPECT_EQ(sink.received(), reportsBefore);
    blades.reset();
  }
}

}  // namespace
}  // namespace norvtest
