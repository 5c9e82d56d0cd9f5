// The simulator's command line, parsed in-process: what each option sets,
// and every malformed command line refused with a message and the usage.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bladesim/BladeSimOptions.h"
#include "common/GDSIds.h"
#include "common/NORVErrors.h"

namespace {

// Drives BladeSimOptions::parse directly, with string streams standing in for standard output and
// standard error. parse returns -1 when the program should go on running, 0 after printing help,
// and 1 for a refused command line. The tests check the fields it fills in, the defaults it
// derives from the address, and where its text goes: help goes to the output stream, and each
// error goes to the error stream together with the usage. A fresh BladeSimOptions is used for
// every parse, so no earlier setting carries over.
TEST(BladeSimOptions, DefaultsNeedOnlyTheAddress) {
  BladeSimOptions o;
  std::ostringstream out, err;
  // -1 means parsed and ready to run; the error text is printed only if that fails.
  ASSERT_EQ(o.parse({"--address", "127.0.0.3"}, out, err), -1) << err.str();
  EXPECT_EQ(o.address, "127.0.0.3");
  EXPECT_EQ(o.port, 55001);
  EXPECT_EQ(o.hnorvdPort, 55000);
  EXPECT_EQ(o.hnorvdAddress, "");
  // The log path and the working directory are both named after the address, so two blades on
  // different addresses do not share files.
  EXPECT_EQ(o.logPath, "anorvd-sim-127.0.0.3.log");
  EXPECT_NE(o.workDir.find("/anorvd-sim-127.0.0.3"), std::string::npos);
  EXPECT_FALSE(o.benchmark);
  // Without --launch-failure or --dml-status the reported status code is 0.
  EXPECT_EQ(o.faults.dmlStatusCode, 0);
  EXPECT_TRUE(o.faults.closeOn.empty());
  EXPECT_TRUE(err.str().empty());
}

TEST(BladeSimOptions, EveryOptionSetsItsField) {
  BladeSimOptions o;
  std::ostringstream out, err;
  // Every option is given once, except --close-on, which is given twice to show that its values
  // add up.
  ASSERT_EQ(o.parse({"--address", "127.0.0.2", "--port", "56001", "--hnorvd_address",
                     "127.0.0.1", "--hnorvd_port", "56000", "--workdir", "/w", "--log", "/l.log",
                     "--loglevel", "debug", "--term-grace-ms", "50", "--close-on", "exec",
                     "--close-on", "ping", "--no-answer", "terminate", "--delay-ms", "20",
                     "--owned-by", "10.1.2.3", "--dml-status", "-7", "--launch-failure",
                     "--benchmark", "--he-tar-command", "/usr/bin/tar cf -"},
                    out, err),
            -1)
      << err.str();
  EXPECT_EQ(o.port, 56001);
  EXPECT_EQ(o.hnorvdAddress, "127.0.0.1");
  EXPECT_EQ(o.hnorvdPort, 56000);
  EXPECT_EQ(o.workDir, "/w");
  EXPECT_EQ(o.logPath, "/l.log");
  // The level name debug becomes 7.
  EXPECT_EQ(o.logLevel, 7);
  EXPECT_EQ(o.termGraceMs, 50);
  // Command names become their GDS command IDs, and repeated options fill one set rather than
  // replacing each other.
  EXPECT_EQ(o.faults.closeOn, (std::set<uint16_t>{NORVD_CMD_EXEC, NORVD_CMD_PING}));
  EXPECT_EQ(o.faults.noAnswer, (std::set<uint16_t>{NORVD_CMD_TERMINATE}));
  EXPECT_EQ(o.faults.delayMs, 20);
  EXPECT_EQ(o.faults.ownedBy, "10.1.2.3");
  EXPECT_EQ(o.faults.dmlStatusCode, -7);
  EXPECT_TRUE(o.faults.launchFailure);
  EXPECT_TRUE(o.benchmark);
  EXPECT_EQ(o.heTarCommand, "/usr/bin/tar cf -");
}

// --launch-failure alone sets the launch-failed code. The faults test shows that an explicit
// --dml-status wins over it.
TEST(BladeSimOptions, LaunchFailureWithoutACodeReportsTheLaunchFailedNumber) {
  BladeSimOptions o;
  std::ostringstream out, err;
  ASSERT_EQ(o.parse({"--address", "127.0.0.2", "--launch-failure"}, out, err), -1);
  EXPECT_EQ(o.faults.dmlStatusCode, NORVD_ERR_LAUNCH_FAILED);
}

TEST(BladeSimOptions, HelpGoesToStandardOutputWithStatusZero) {
  BladeSimOptions o;
  std::ostringstream out, err;
  // Help needs no --address and returns 0 even though the address is otherwise required.
  EXPECT_EQ(o.parse({"--help"}, out, err), 0);
  EXPECT_NE(out.str().find("usage:"), std::string::npos);
  EXPECT_NE(out.str().find("--exit-before-report"), std::string::npos);
  EXPECT_TRUE(err.str().empty());
}

TEST(BladeSimOptions, MalformedCommandLinesAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The cases cover a missing address or value, ports outside 1 to 65535 or with trailing text, an
  // empty port, unknown words and levels, command names that --close-on and --no-answer do not
  // accept, a negative delay, a non-numeric status, pairs of faults that cannot be combined, and a
  // tar command of only blanks.
  const Case cases[] = {
      {{}, "--address is required"},
      {{"--address"}, "missing value for --address"},
      {{"--address", "blade1"}, "--address needs a dotted IPv4 address"},
      {{"--address", "127.0.0.2", "--port", "0"}, "invalid --port 0"},
      {{"--address", "127.0.0.2", "--port", "65536"}, "invalid --port 65536"},
      {{"--address", "127.0.0.2", "--port", "55x"}, "invalid --port 55x"},
      {{"--address", "127.0.0.2", "--hnorvd_port", ""}, "invalid --hnorvd_port"},
      {{"--address", "127.0.0.2", "--frobnicate"}, "unrecognized argument: --frobnicate"},
      {{"--address", "127.0.0.2", "extra"}, "unrecognized argument: extra"},
      {{"--address", "127.0.0.2", "--loglevel", "loud"}, "unrecognized loglevel: loud"},
      {{"--address", "127.0.0.2", "--close-on", "init"}, "unknown command for --close-on: init"},
      {{"--address", "127.0.0.2", "--no-answer", "quit"}, "unknown command for --no-answer: quit"},
      {{"--address", "127.0.0.2", "--delay-ms", "-1"}, "invalid --delay-ms -1"},
      {{"--address", "127.0.0.2", "--dml-status", "x"}, "invalid --dml-status x"},
      {{"--address", "127.0.0.2", "--owned-by", "me"}, "--owned-by needs a dotted IPv4"},
      {{"--address", "127.0.0.2", "--owned-by", "10.0.0.1", "--version-mismatch"},
       "exclude each other"},
      {{"--address", "127.0.0.2", "--refuse-connections", "--close-connections"},
       "exclude each other"},
      {{"--address", "127.0.0.2", "--ae-tar-command", " "}, "must not be empty"},
  };
  for (const Case& c : cases) {
    BladeSimOptions o;
    std::ostringstream out, err;
    std::string line;
    // The arguments joined with spaces, used only to name the failing case in messages.
    for (const std::string& a : c.args) line += a + " ";
    // Any refused line returns 1, leaves the output stream empty, and puts both the specific
    // message and the usage on the error stream.
    EXPECT_EQ(o.parse(c.args, out, err), 1) << line;
    EXPECT_NE(err.str().find(c.message), std::string::npos) << line << "\n" << err.str();
    EXPECT_NE(err.str().find("usage:"), std::string::npos) << line;
    EXPECT_TRUE(out.str().empty()) << line;
  }
}

}  // namespace
