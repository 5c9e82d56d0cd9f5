/*
 * Tests dump_logs, which appends each file of a directory whose name starts with a prefix to a
 * stream as a log_file element with its text in a CDATA section. One test mixes matching and other
 * regular files with a link, a FIFO and a subdirectory and checks the exact output and warnings;
 * the other passes a missing directory and checks that the stream is untouched and one line is
 * logged.
 */
#include "hnorvd/DumpLogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using norvtest::LogCapture;
using norvtest::TempDir;

// The exact text expected for one file; `text` must already end in a newline, since dump_logs adds
// one after a last line without it (see norvd.log-a).
std::string element(const std::string& path, const std::string& text) {
  return "<log_file name='" + path + "' >\n<![CDATA[\n" + text + "]]>\n</log_file >\n";
}

// Only the files that start with the prefix and are longer than it, in
// byte order; links, FIFOs and directories with matching names are left
// out with a warning each, and nothing they point at leaks into the dump.
TEST(DumpLogsTest, WritesMatchingRegularFilesInByteOrderOnly) {
  LogCapture capture;
  TempDir dir;
  TempDir elsewhere;
  const std::string secret = elsewhere.write("secret", "not for the dump\n");
  dir.write("norvd.log", "the current log\n");  // the prefix alone
  dir.write("norvd.log.2", "two\n");
  dir.write("norvd.log.10", "ten\n");
  dir.write("norvd.log-a", "dash\nno newline at the end");
  dir.write("other.log.1", "unrelated\n");
  ASSERT_EQ(symlink(secret.c_str(), dir.file("norvd.log.link").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("norvd.log.fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.file("norvd.log.d").c_str(), 0700), 0);

  std::ostringstream out;
  dump_logs(out, dir.path(), "norvd.log");

  // Paths are the directory, a slash and the name. Byte order puts '-' (0x2D) before '.' (0x2E)
  // and "10" before "2", hence norvd.log-a, norvd.log.10, norvd.log.2.
  const std::string d = dir.path() + "/";
  EXPECT_EQ(out.str(), element(d + "norvd.log-a", "dash\nno newline at the end\n") +
                           element(d + "norvd.log.10", "ten\n") +
                           element(d + "norvd.log.2", "two\n"));
  // The warnings follow name order as well: .d, .fifo, .link.
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{
                "dump_logs: " + d + "norvd.log.d is not a regular file, left out of the dump",
                "dump_logs: " + d + "norvd.log.fifo is not a regular file, left out of the dump",
                "dump_logs: " + d + "norvd.log.link is a symbolic link, left out of the dump"}));
  for (const std::string& line : capture.lines())
    EXPECT_NE(line.find("(W)"), std::string::npos) << line;
}

TEST(DumpLogsTest, DirectoryThatCannotBeOpenedIsLoggedAndAddsNothing) {
  LogCapture capture;
  TempDir dir;
  const std::string absent = dir.file("absent");
  std::ostringstream out;
  out << "before\n";
  dump_logs(out, absent, "x");
  EXPECT_EQ(out.str(), "before\n");
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{"dump_logs opendir(" + absent +
                                     ") error: No such file or directory"});
  ASSERT_EQ(capture.lines().size(), 1u);
  // The single opendir failure is logged with the letter "(A)", not "(W)".
  EXPECT_NE(capture.lines()[0].find("(A)"), std::string::npos);
}

}  // namespace
