/*
 * Checks HnorvdOptions' command-line parsing against its exact usage text. For a rejected command
 * line, parse returns 1 and writes each complaint, then the whole usage text, to the given stream.
 * For an accepted one, it returns -1, writes nothing and fills the option fields. The cases show
 * how parsing goes on after a bad option, where it stops, and how a value is taken for the option
 * before it.
 */
#include "hnorvd/HnorvdOptions.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Captures printUsage's text once per call, so each rejection case can expect its messages
// followed by exactly this text.
std::string usage() {
  std::ostringstream out;
  HnorvdOptions::printUsage(out);
  return out.str();
}

TEST(HnorvdOptionsTest, UsageTextIsExact) {
  EXPECT_EQ(usage(),
            "usage:   hnorvd [options]\n"
            "options:\n"
            "\t--serverip       <ip address>    TCP/IP address from which connections will be accepted, defaults to INADDR_ANY\n"
            "\t--hnorvd_port    <portnumber>    TCP/IP port for accepting connections, defaults to /etc/services portnumber\n"
            "\t--anorvd_port    <portnumber>    TCP/IP port for connecting to anorvd, defaults to /etc/services portnumber\n"
            "\t--log            <pathname>      Output file for logging, defaults to /var/log/norvd.log\n"
            "\t--loglevel       [debug|normal]  Initial logging level. Default is normal\n"
            "\t--pidfile        <pathname>      Output file for writing process pid for use with init scripts\n"
            "\t--config         <pathname>      Configuration file, defaults to /etc/norvd.conf\n"
            "\t--daemon         [y|n]           If y, run as an autonomous background process. Default is y\n");
}

// Each case must be rejected with return 1. An empty message string means only the usage text is
// printed, as with "--help".
TEST(HnorvdOptionsTest, RejectedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string messages;  // printed before the usage text
  };
  // "--pidfile" without its value is reported as an unrecognized argument. After "--bogus", "--log
  // /tmp/x" is still parsed normally. A leading stray word has every later word reported too,
  // "--log" and its value included. "--help" ends parsing, so the "--bogus" after it is never
  // reported.
  const Case cases[] = {
      {{"--loglevel", "verbose"}, "Unrecognized loglevel: verbose\n"},
      {{"--pidfile"}, "Unrecognized argument: --pidfile\n"},
      {{"stray", "--log", "x"},
       "Unrecognized argument: stray\nUnrecognized argument: --log\n"
       "Unrecognized argument: x\n"},
      {{"--bogus", "--log", "/tmp/x"}, "Unrecognized argument: --bogus\n"},
      // A bad option is reported, then parsing goes on and a stray word ends it.
      {{"--bogus", "word", "more"},
       "Unrecognized argument: --bogus\nUnrecognized argument: word\n"
       "Unrecognized argument: more\n"},
      {{"--help"}, ""},
      {{"--daemon", "n", "--help", "--bogus"}, ""},
      {{"-x", "--loglevel", "loud"},
       "Unrecognized argument: -x\nUnrecognized loglevel: loud\n"},
  };
  for (const Case& c : cases) {
    HnorvdOptions o;
    std::ostringstream err;
    // The expected messages are streamed as failure context, so a mismatch shows which case
    // failed.
    EXPECT_EQ(o.parse(c.args, err), 1) << c.messages;
    EXPECT_EQ(err.str(), c.messages + usage());
  }
}

TEST(HnorvdOptionsTest, AcceptedValues) {
  HnorvdOptions o;
  std::ostringstream err;
  // Every option with a value at once. A return of -1 means accepted and the program may go on.
  ASSERT_EQ(o.parse({"--serverip", "127.0.0.1", "--hnorvd_port", "6000", "--anorvd_port",
                     "6001", "--log", "/tmp/l", "--loglevel", "debug", "--config", "/tmp/c",
                     "--pidfile", "/tmp/p", "--daemon", "no"},
                    err),
            -1);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(o.serverIp, "127.0.0.1");
  EXPECT_EQ(o.hnorvdPort.value_or(""), "6000");
  EXPECT_EQ(o.anorvdPort.value_or(""), "6001");
  EXPECT_EQ(o.logPath, "/tmp/l");
  EXPECT_EQ(o.logLevel, 7);
  EXPECT_EQ(o.configPath.value_or(""), "/tmp/c");
  EXPECT_EQ(o.pidFile.value_or(""), "/tmp/p");
  EXPECT_FALSE(o.daemonMode);

  // A fresh object shows the defaults that parse keeps when an option is not given: log level 5,
  // the /var/log path and no pid file.
  HnorvdOptions d;
  ASSERT_EQ(d.parse({"--daemon", "yes"}, err), -1);
  EXPECT_TRUE(d.daemonMode);
  EXPECT_EQ(d.logLevel, 5);
  EXPECT_EQ(d.logPath, "/var/log/norvd.log");
  EXPECT_FALSE(d.pidFile.has_value());

  // A value is taken whatever it looks like.
  HnorvdOptions v;
  // "--log" swallows "--daemon" as its path, so daemonMode stays at its default true rather than
  // being set by that word.
  ASSERT_EQ(v.parse({"--log", "--daemon"}, err), -1);
  EXPECT_EQ(v.logPath, "--daemon");
  EXPECT_TRUE(v.daemonMode);
}

}  // namespace
