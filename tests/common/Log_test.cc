/*
 * Exercises the process-wide logger through its stream interface. LogLevel opens a message,
 * insertions add text, and endlog writes the message as one prefixed line to the capture's log
 * file, or as several lines of at most 1024 bytes each. The tests change shared state: prefix
 * switches, level mask, log file path and descriptor, working directory and properties. Small
 * guard classes or explicit restores put that state back, so later tests see the defaults.
 * Rotation tests push the file past log_size_limit with truncate, then check the renamed copy, the
 * reused descriptor and the removal of old names.
 */
#include "common/Log.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/LogCapture.h"
#include "support/PropertyOverride.h"
#include "support/TempDir.h"

namespace {

using norvtest::LogCapture;
using norvtest::PropertyOverride;
using norvtest::TempDir;

// Restores the process-wide prefix switches a test changes.
class PrefixSettings {
 public:
  // These are the settings the other tests' patterns assume: prefix on, pid off and thread id on.
  // The concurrent test's "[\d+]", for example, expects the thread id alone.
  ~PrefixSettings() {
    Log::setPrefix(true);
    Log::setShowPid(false);
    Log::setShowTid(true);
  }
};

// The prefix shows the thread id as pthread_self() printed as an unsigned long, so this builds the
// text the patterns must contain.
std::string tidText() {
  return std::to_string(static_cast<unsigned long>(pthread_self()));
}

TEST(LogTest, LinePrefixFollowsSettings) {
  struct Case {
    bool prefix, pid, tid;
    const char* tag;
    std::string expected;  // regex for the whole line
  };
  // The stamp is a three-letter month, a day padded with a space to two places, and a time to the
  // microsecond, e.g. "Mar  5 14:03:27.123456".
  const std::string stamp = R"([A-Z][a-z]{2} [ 0-9]\d \d{2}:\d{2}:\d{2}\.\d{6})";
  const std::string pid = std::to_string(getpid());
  // The prefix layout is: stamp, the level letter in parentheses, pid and thread id in brackets
  // (joined by a colon when both are on), the tag, a tab, then the text. An empty tag leaves no
  // space before the tab, and both ids off drop the brackets. Prefix off leaves only the text,
  // whatever the other switches say.
  const Case cases[] = {
      {true, false, true, "Worker", stamp + " \\(E\\) \\[" + tidText() + "\\] Worker\tdisk full"},
      {true, false, true, "", stamp + " \\(E\\) \\[" + tidText() + "\\]\tdisk full"},
      {true, true, true, "W", stamp + " \\(E\\) \\[" + pid + ":" + tidText() + "\\] W\tdisk full"},
      {true, true, false, "", stamp + " \\(E\\) \\[" + pid + "\\]\tdisk full"},
      {true, false, false, "T", stamp + " \\(E\\) T\tdisk full"},
      {false, true, true, "T", "disk full"},
  };
  for (const Case& c : cases) {
    // Declared before the capture, so it is destroyed after it and the defaults come back at the
    // end of each case, even when an ASSERT returns early.
    PrefixSettings restore;
    LogCapture capture;
    Log::setPrefix(c.prefix);
    Log::setShowPid(c.pid);
    Log::setShowTid(c.tid);
    Log log(nullptr, 1);
    // The two text insertions land on one line because text accumulates until endlog.
    log << LogThreadName(c.tag) << LogLevel(LOG_ERR) << "disk " << "full"
        << endlog;
    std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u) << capture.text();
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.expected)))
        << lines[0] << "\n  !~ " << c.expected;
  }
}

TEST(LogTest, LevelLetterAndMask) {
  LogCapture capture(-1);  // every bit
  // Levels 8 and 9 are past the named ones. With every mask bit set they are still written, with
  // '?' as their letter.
  for (int level = 0; level <= 9; ++level) {
    Log::get() << LogLevel(level) << "level " << level << endlog;
  }
  std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 10u);
  // The index is the level, so LOG_ERR, shown as E in the first test, sits at index 3.
  const char letters[] = "UACEWNID??";
  for (int level = 0; level <= 9; ++level) {
    EXPECT_NE(lines[level].find(std::string(" (") + letters[level] + ") "),
              std::string::npos)
        << lines[level];
  }
}

TEST(LogTest, DefaultMaskHidesInfoAndDebugUntilEnabled) {
  // Bit n of the mask enables level n. 0x3F sets bits 0 to 5, so NOTICE (N, index 5 in the letter
  // table above) passes while INFO and DEBUG (6 and 7) are dropped.
  LogCapture capture(0x3F);
  Log::get() << LogLevel(LOG_INFO) << "info hidden" << endlog;
  Log::get() << LogLevel(LOG_DEBUG) << "debug hidden" << endlog;
  Log::get() << LogLevel(LOG_NOTICE) << "notice shown" << endlog;
  // setMask returns the previous mask, which is how the file tests below put theirs back.
  EXPECT_EQ(Log::setMask(0xFF), 0x3F);
  EXPECT_TRUE(Log::isEnabled(LOG_DEBUG));
  Log::get() << LogLevel(LOG_INFO) << "info shown" << endlog;
  Log::get() << LogLevel(LOG_DEBUG) << "debug shown" << endlog;
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"notice shown", "info shown",
                                      "debug shown"}));
}

TEST(LogTest, IsEnabledRejectsLevelsOutsideTheMaskWord) {
  LogCapture capture(-1);
  // Levels index bits of a 32-bit word: 0 and 31 pass with every bit set, while -1 and 32 are
  // refused.
  EXPECT_TRUE(Log::isEnabled(0));
  EXPECT_TRUE(Log::isEnabled(31));
  EXPECT_FALSE(Log::isEnabled(-1));
  EXPECT_FALSE(Log::isEnabled(32));
}

TEST(LogTest, LongMessagesSplitEvery1024BytesEachWithPrefix) {
  struct Case {
    size_t length;
    std::vector<size_t> pieces;  // text length of each line written
  };
  // Each piece holds at most 1024 bytes and the last one takes the rest. 2049 bytes give 1024,
  // 1024 and 1, while exactly 1024 stays one line.
  const Case cases[] = {
      {10, {10}},
      {1023, {1023}},
      {1024, {1024}},
      {1025, {1024, 1}},
      {2048, {1024, 1024}},
      {2049, {1024, 1024, 1}},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    std::string text;
    // The letters cycle a to z, so neighbouring pieces differ in content as well as length.
    for (size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    Log::get() << LogLevel(LOG_ERR) << text << endlog;
    std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), c.pieces.size()) << "length " << c.length;
    size_t offset = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      // Each piece carries its own prefix, ending at the first tab. The text after that tab is
      // compared with the matching slice of the message.
      const size_t tab = lines[i].find('\t');
      ASSERT_NE(tab, std::string::npos) << "every piece has a prefix";
      EXPECT_EQ(lines[i].substr(tab + 1), text.substr(offset, c.pieces[i]));
      offset += c.pieces[i];
    }
  }
}

TEST(LogTest, MessageEndingInNewlineGetsNoSecondOne) {
  LogCapture capture;
  // The message's own newline ends the line and no second one is added; the search for "\n\n"
  // below confirms it.
  Log::get() << LogLevel(LOG_ERR) << "first\n" << endlog;
  Log::get() << LogLevel(LOG_ERR) << "second" << endlog;
  Log::get() << LogLevel(LOG_ERR) << endlog;  // empty: a prefix-only line
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"first", "second", ""}));
  const std::string text = capture.text();
  EXPECT_EQ(text.find("\n\n"), std::string::npos) << text;
}

TEST(LogTest, ThreadTagStaysUntilReplacedAndLevelResets) {
  LogCapture capture;
  Log log(nullptr, 1);
  // makeCurrent makes Log::get() on this thread return this stream, so the checks can read its
  // level and tag afterwards.
  log.makeCurrent();
  Log::get() << LogThreadName("SocketSrv") << LogLevel(LOG_ERR) << "one"
             << endlog;
  // endlog puts the level back to the default, while the thread tag persists into the next
  // message.
  EXPECT_EQ(log.level(), Log::kDefaultLevel);
  EXPECT_EQ(log.threadName(), "SocketSrv");
  Log::get() << LogLevel(LOG_ERR) << "two" << endlog;
  Log::get() << LogLevel(LOG_ERR) << "three" << LogThreadName("") << endlog;
  std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("] SocketSrv\tone"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("] SocketSrv\ttwo"), std::string::npos) << lines[1];
  // The tag is read when the line is written, at endlog.
  EXPECT_NE(lines[2].find("]\tthree"), std::string::npos) << lines[2];
}

TEST(LogTest, TextOutsideAMessageIsDropped) {
  LogCapture capture;
  // With no LogLevel there is no open message, so the text is discarded without putting the stream
  // into a failed state.
  Log::get() << "stray text";
  Log::get() << LogLevel(LOG_ERR) << "real" << endlog;
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"real"});
  EXPECT_TRUE(Log::get().good());
}

TEST(LogTest, GetGivesOneStreamPerThreadAndMakeCurrentReplacesIt) {
  // Log::get returns a per-thread stream: the same object on repeated calls, and another object on
  // another thread.
  Log* mine = &Log::get();
  EXPECT_EQ(&Log::get(), mine);
  Log* other = nullptr;
  std::thread([&] { other = &Log::get(); }).join();
  EXPECT_NE(other, mine);
  {
    Log own(nullptr, 1);
    own.makeCurrent();
    EXPECT_EQ(&Log::get(), &own);
  }
  // The destroyed stream is no longer current; a new one is made.
  Log& fresh = Log::get();
  LogCapture capture;
  fresh << LogLevel(LOG_ERR) << "still works" << endlog;
  EXPECT_TRUE(capture.contains("still works"));
}

TEST(LogTest, ConcurrentMessagesNeverInterleave) {
  LogCapture capture;
  // Eight threads each write 200 lines through their own current stream, tagged T0 to T7. Every
  // line must then parse whole and carry the same thread number in tag and text, and each thread's
  // message numbers must run 0, 1, 2 and so on in order.
  constexpr int kThreads = 8;
  constexpr int kMessages = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      Log log(nullptr, 1);
      log.makeCurrent();
      log << LogThreadName("T" + std::to_string(t));
      for (int m = 0; m < kMessages; ++m) {
        // Written in several insertions so a race would show up mid-line.
        Log::get() << LogLevel(LOG_ERR) << "thread " << t << " message " << m
                   << " " << std::string(100, static_cast<char>('a' + t))
                   << endlog;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::vector<int> next(kThreads, 0);
  // Only the thread id is inside the brackets because pid is off by default. The tags are single
  // digits, so (\d) suffices.
  const std::regex line(
      R"(.* \(E\) \[\d+\] T(\d)\tthread (\d) message (\d+) ([a-h]+))");
  std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kMessages));
  for (const std::string& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    const int t = std::stoi(m[1]);
    ASSERT_EQ(std::stoi(m[2]), t) << l;
    // next[t] is the message number thread t should show next.
    EXPECT_EQ(std::stoi(m[3]), next[t]++) << "one thread's lines stay in order";
    EXPECT_EQ(m[4].str(), std::string(100, static_cast<char>('a' + t)));
  }
}

TEST(LogDeathTest, SecondLogLevelBeforeEndlogAborts) {
  // The threadsafe style reruns the test binary up to the death statement, so the child does not
  // inherit the parent's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Opening a second message before endlog trips an assertion whose text contains "rc == 0".
  EXPECT_DEATH(Log::get() << LogLevel(LOG_ERR) << "a" << LogLevel(LOG_ERR),
               "rc == 0");
}

TEST(LogDeathTest, EndlogWithoutLogLevelAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // endlog with no open message aborts with this text.
  EXPECT_DEATH(Log::get() << endlog, "endlog without LogLevel");
}

TEST(LogDeathTest, UnopenableLogFileExitsWithStatus1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Fixed path: the threadsafe style reruns the program for the child.
  const std::string path = "/nonexistent-norv-test-dir/norvd.log";
  // The path is cleared first so the main-log constructor tries to open a file at all. It then
  // reports the failure with the strerror text and ends the process with status 1.
  EXPECT_EXIT(
      {
        Log::setFilePath("");
        Log log("hnorvd", path.c_str());
      },
      testing::ExitedWithCode(1),
      "open log file " + path + ": No such file or directory");
}

TEST(LogTest, MainLogOpensFileForAppendingWhenNoneIsOpen) {
  TempDir dir;
  const std::string path = dir.write("norvd.log", "earlier line\n");
  // Path, descriptor and mask are saved so the logger can be handed back at the end. There, the
  // descriptor that setFileDescriptor returns, the one the main log opened, is closed.
  const std::string oldPath = Log::filePath();
  const int oldFd = Log::getFileDescriptor();
  // An empty path means no log file is open, which lets the main log below open its own.
  Log::setFilePath("");
  const int oldMask = Log::setMask(0xFF);
  {
    // The file is opened for appending, so the earlier content is still its first line.
    Log main(nullptr, path.c_str());
    EXPECT_EQ(Log::filePath(), path);
    EXPECT_NE(Log::getFileDescriptor(), oldFd);
    main << LogLevel(LOG_ERR) << "appended" << endlog;
    // A second main log does not reopen: one log file per process.
    Log second(nullptr, dir.file("other.log").c_str());
    EXPECT_FALSE(norvtest::fileExists(dir.file("other.log")));
  }
  const std::string text = norvtest::readFile(path);
  // rfind at position 0 checks that the old text is still the prefix, i.e. the file was appended
  // to, not truncated.
  EXPECT_EQ(text.rfind("earlier line\n", 0), 0u);
  EXPECT_NE(text.find("\tappended\n"), std::string::npos);
  struct stat sb;
  ASSERT_EQ(stat(dir.file("norvd.log").c_str(), &sb), 0);
  ::close(Log::setFileDescriptor(oldFd));
  Log::setFilePath(oldPath);
  Log::setMask(oldMask);
}

// Leaves the process with no log file open for the life of the object (so a
// main log may open one), then closes it and puts the previous one back.
class MainLogSlot {
 public:
  // Saving the path and descriptor, then clearing the path, lets a main log constructed meanwhile
  // open a file.
  MainLogSlot() : _oldPath(Log::filePath()), _oldFd(Log::getFileDescriptor()) {
    Log::setFilePath("");
  }
  ~MainLogSlot() {
    // setFileDescriptor hands back the descriptor it replaces, the one opened meanwhile. That
    // descriptor is closed unless it is still the old one.
    const int fd = Log::setFileDescriptor(_oldFd);
    if (fd != _oldFd) ::close(fd);
    Log::setFilePath(_oldPath);
  }
  MainLogSlot(const MainLogSlot&) = delete;
  MainLogSlot& operator=(const MainLogSlot&) = delete;

 private:
  std::string _oldPath;
  int _oldFd;
};

// Returns to the working directory it found.
class WorkingDirectory {
 public:
  // Holds the starting directory open by descriptor, so fchdir returns to it whatever relative
  // chdir calls happen in between.
  WorkingDirectory() : _fd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~WorkingDirectory() {
    EXPECT_EQ(fchdir(_fd), 0);
    ::close(_fd);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  int _fd;
};

// A directory that cannot be opened yields an empty list. The loop stops at the first null entry.
std::vector<std::string> namesStartingWith(const std::string& dir,
                                           const std::string& prefix) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (struct dirent* e = d ? readdir(d) : nullptr) {
    const std::string n = e->d_name;
    if (n.rfind(prefix, 0) == 0) names.push_back(n);
  }
  if (d) closedir(d);
  return names;
}

TEST(LogTest, RelativeLogPathStillRollsOverAfterChangingDirectory) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("logs").c_str(), 0700), 0);
  WorkingDirectory restoreCwd;
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  MainLogSlot slot;
  const int oldMask = Log::setMask(0x3F);
  {
    // Opening the main log makes the relative name absolute against the working directory, as the
    // next check shows. Rotation after chdir("/") depends on that.
    Log main(nullptr, "logs/hnorvd.log");
    EXPECT_EQ(Log::filePath(), std::string(cwd) + "/logs/hnorvd.log");
    // As the daemon does once it runs in the background.
    ASSERT_EQ(chdir("/"), 0);
    // The minimum accepted size limit, with a file limit of 0 so no rotated copy is removed.
    PropertyOverride size("log_size_limit", "4194304");
    PropertyOverride files("log_file_limit", "0");
    main << LogLevel(LOG_ERR) << "before rotation" << endlog;
    const std::string logFile = dir.file("logs/hnorvd.log");
    // One byte over the 4194304-byte limit, so logRotate must roll over.
    ASSERT_EQ(truncate(logFile.c_str(), 4194305), 0);

    EXPECT_EQ(Log::logRotate(), 0);
    const std::vector<std::string> rotated =
        namesStartingWith(dir.file("logs"), "hnorvd.log-");
    ASSERT_EQ(rotated.size(), 1u);
    EXPECT_NE(norvtest::readFile(dir.file("logs/" + rotated[0]))
                  .find("\tbefore rotation\n"),
              std::string::npos);
    main << LogLevel(LOG_ERR) << "after rotation" << endlog;
    const std::string current = norvtest::readFile(logFile);
    EXPECT_NE(current.find("\tafter rotation\n"), std::string::npos) << current;
    // A failed roll-over is logged to the file with "can't roll over", so that text must not
    // appear.
    EXPECT_EQ(current.find("can't roll over"), std::string::npos) << current;
  }
  Log::setMask(oldMask);
}

// The child's part of the test below (the redirection lasts for the
// process): stdout starts on a file standing for the terminal the daemon
// was started from. Returns 0, or the number of the step that failed.
int redirectThenRollOver(const std::string& dir) {
  alarm(30);  // a hung child must not hang the test
  const int terminal =
      ::open((dir + "/terminal.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (terminal < 0 || ::dup2(terminal, STDOUT_FILENO) < 0) return 1;
  ::close(terminal);
  // Stays in stdio's buffer (stdout is a file now) until something flushes.
  std::printf("pending\n");
  const std::string path = dir + "/test.log";
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return 2;
  Log::setFileDescriptor(fd);
  Log::setFilePath(path);
  // The redirect has to flush stdio first: the parent expects "pending" in terminal.out, not in
  // the log.
  Log::redirectStandardStreams();
  std::printf("stdout before\n");
  // Flushing at once keeps the stdout and stderr lines in the file in the order they were written.
  std::fflush(stdout);
  std::fprintf(stderr, "stderr before\n");
  // Properties are set directly because the child ends with _exit and nothing needs putting back.
  norvProperties().set("log_size_limit", "4194304");
  norvProperties().set("log_file_limit", "0");
  // One byte past the size limit so the rotation below rolls over.
  if (truncate(path.c_str(), 4194305) != 0) return 3;
  // After rolling over, stdout and stderr must write to the new file, as the parent checks.
  if (Log::logRotate() != 0) return 4;
  std::printf("stdout after\n");
  std::fflush(stdout);
  std::fprintf(stderr, "stderr after\n");
  return 0;
}

TEST(LogTest, RedirectedStandardStreamsFollowTheLogAcrossRollOver) {
  TempDir dir;
  // Else the child would write what the test program has buffered again.
  std::fflush(stdout);
  std::fflush(stderr);
  // A forked child keeps the lasting redirection and the rotation out of the test process, and the
  // parent inspects the files afterward.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child's result, 0 or the number of the failed step, becomes its exit status.
  if (pid == 0) _exit(redirectThenRollOver(dir.path()));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  ASSERT_EQ(WEXITSTATUS(status), 0) << "failed step";

  EXPECT_EQ(norvtest::readFile(dir.file("terminal.out")), "pending\n");
  // The new log holds only what was written after rotation, so both standard streams were moved
  // onto it.
  EXPECT_EQ(norvtest::readFile(dir.file("test.log")),
            "stdout after\nstderr after\n");
  const std::vector<std::string> rotated =
      namesStartingWith(dir.path(), "test.log-");
  ASSERT_EQ(rotated.size(), 1u);
  const std::string old = norvtest::readFile(dir.file(rotated[0]));
  // The rotated file starts with the "before" lines, followed by the zero bytes truncate added.
  EXPECT_EQ(old.rfind("stdout before\nstderr before\n", 0), 0u);
  EXPECT_EQ(old.find("after"), std::string::npos);
}

TEST(LogTest, FileNameParts) {
  struct Case {
    const char* path;
    const char* base;
    const char* dir;  // null: the current directory
  };
  // The directory is the part before the last slash: "/" for a file at the root, and the working
  // directory when there is no slash.
  const Case cases[] = {
      {"/var/log/norvd.log", "norvd.log", "/var/log"},
      {"logs/norvd.log", "norvd.log", "logs"},
      {"/norvd.log", "norvd.log", "/"},
      {"norvd.log", "norvd.log", nullptr},
      {"", "", nullptr},
  };
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string old = Log::filePath();
  for (const Case& c : cases) {
    Log::setFilePath(c.path);
    EXPECT_EQ(Log::fileBaseName(), c.base) << c.path;
    EXPECT_EQ(Log::fileDirectory(), c.dir ? c.dir : cwd) << c.path;
  }
  Log::setFilePath(old);
}

TEST(LogTest, LogXmlWrapsFileInCdata) {
  TempDir dir;
  const std::string path = dir.write("norvd.log", "line one\nline two");
  std::ostringstream out;
  Log::logXML(out, path);
  // The file is wrapped in a log_file element and a CDATA section. The last line had no newline
  // and gets one before "]]>".
  EXPECT_EQ(out.str(), "<log_file name='" + path + "' >\n<![CDATA[\n"
                       "line one\nline two\n]]>\n</log_file >\n");
}

// An output stream that, the first time something is written to it, looks
// up the descriptor open on `path` and notes whether it is close-on-exec.
class CloseOnExecProbe : public std::streambuf {
 public:
  // /proc links hold resolved absolute paths, so the path is resolved the same way before
  // comparing.
  explicit CloseOnExecProbe(const std::string& path) {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) != nullptr) _path = real;
  }
  bool found() const { return _found; }
  bool closeOnExec() const { return _closeOnExec; }

 protected:
  // Both write paths probe and then report success, so the stream stays good while the bytes
  // themselves are dropped.
  int overflow(int c) override {
    probe();
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    probe();
    return n;
  }

 private:
  void probe() {
    // Runs only once, at the first write. The file must still be open then, so the descriptor
    // logXML reads through appears in the listing.
    if (_probed) return;
    _probed = true;
    DIR* d = opendir("/proc/self/fd");
    while (struct dirent* e = d ? readdir(d) : nullptr) {
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      char target[PATH_MAX];
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      // readlink does not terminate its output, so only its n bytes are compared. Links that
      // cannot be read are skipped.
      if (n <= 0 || std::string(target, static_cast<size_t>(n)) != _path) continue;
      const int flags = fcntl(std::atoi(e->d_name), F_GETFD);
      _found = true;
      // A failed fcntl counts as not close-on-exec.
      _closeOnExec = flags >= 0 && (flags & FD_CLOEXEC) != 0;
    }
    if (d) closedir(d);
  }

  std::string _path;
  bool _probed = false;
  bool _found = false;
  bool _closeOnExec = false;
};

TEST(LogTest, LogXmlReadsTheFileCloseOnExec) {
  TempDir dir;
  const std::string path = dir.write("norvd.log", "line one\n");
  CloseOnExecProbe probe(path);
  std::ostream out(&probe);
  Log::logXML(out, path);
  ASSERT_TRUE(probe.found()) << "the file is open while it is written out";
  EXPECT_TRUE(probe.closeOnExec());
}

TEST(LogTest, LogXmlOfMissingFileLogsAlertAndWritesNothing) {
  LogCapture capture;
  const std::string path = capture.dir().file("absent.log");
  std::ostringstream out;
  // A missing file produces an alert-level (A) message with the path and the strerror text, and no
  // XML at all.
  Log::logXML(out, path);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{"logXML can't open log file: " + path +
                                     " - No such file or directory"});
  EXPECT_NE(capture.text().find(" (A) "), std::string::npos);
}

// The descriptor form writes what is left of an already opened file under
// the name it is given, and leaves the descriptor to its owner.
TEST(LogTest, LogXmlOfAnOpenDescriptorReadsFromItsOffsetAndKeepsIt) {
  TempDir dir;
  const std::string path = dir.write("norvd.log", "skipped\nline two\nlast");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Offset 8 skips the 8 bytes of "skipped\n", so the output starts at "line two".
  ASSERT_EQ(::lseek(fd, 8, SEEK_SET), 8);
  std::ostringstream out;
  // The name shown is the one passed here, not the file's own.
  Log::logXML(out, "shown-name", fd);
  EXPECT_EQ(out.str(), "<log_file name='shown-name' >\n<![CDATA[\n"
                       "line two\nlast\n]]>\n</log_file >\n");
  // The descriptor is left open for its owner to close.
  EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "still open";
  ::close(fd);
}

// --- Rotation ------------------------------------------------------------

// A log capture plus helpers to populate the log directory.
class LogRotateTest : public testing::Test {
 protected:
  // Every name in the capture directory that starts with test.log, other than the live file
  // itself, so files that only share the base name count as well.
  std::vector<std::string> rotatedNames() const {
    std::vector<std::string> names;
    const std::string dir = capture.dir().path();
    for (const std::string& n : listDir(dir)) {
      if (n != "test.log" && n.rfind("test.log", 0) == 0) names.push_back(n);
    }
    return names;
  }
  static std::vector<std::string> listDir(const std::string& dir);

  LogCapture capture;
};

// Sorted, so comparisons with an expected list do not depend on readdir order.
std::vector<std::string> LogRotateTest::listDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (struct dirent* e = d ? readdir(d) : nullptr) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  if (d) closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(LogRotateTest, InvalidLimitsAreRefused) {
  struct Case {
    const char* sizeLimit;
    const char* fileLimit;
    std::string message;
  };
  // Size limits below 4194304 and a file limit of -1 are refused with -1, errno EINVAL and one
  // message naming the property. A size of 0 passes the size check, since the third case reaches
  // the file-limit check.
  const Case cases[] = {
      {"1000", "2",
       "logRotate: configuration file log_size_limit value is invalid, "
       "minimum value is 4194304"},
      {"4194303", "2",
       "logRotate: configuration file log_size_limit value is invalid, "
       "minimum value is 4194304"},
      {"0", "-1",
       "logRotate: configuration file log_file_limit value is invalid, "
       "minimum value is 1"},
  };
  for (const Case& c : cases) {
    // A fresh capture per case, so each message list holds only this case's line.
    LogCapture local;
    PropertyOverride size("log_size_limit", c.sizeLimit);
    PropertyOverride files("log_file_limit", c.fileLimit);
    // errno is cleared so the EINVAL check sees what logRotate set.
    errno = 0;
    EXPECT_EQ(Log::logRotate(), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(local.messages(), std::vector<std::string>{c.message});
  }
}

TEST_F(LogRotateTest, EmptyLogPathIsRefused) {
  Log::setFilePath("");
  errno = 0;
  EXPECT_EQ(Log::logRotate(), -1);
  EXPECT_EQ(errno, EINVAL);
  // The path is put back before the capture is read, so the logger points at the capture's file
  // again.
  Log::setFilePath(capture.path());
  EXPECT_TRUE(capture.contains("logRotate: invalid log file name"));
}

TEST_F(LogRotateTest, OversizedFileRollsOverOnTheSameDescriptor) {
  PropertyOverride size("log_size_limit", "4194304");
  PropertyOverride files("log_file_limit", "0");
  Log::get() << LogLevel(LOG_ERR) << "before rotation" << endlog;
  ASSERT_EQ(truncate(capture.path().c_str(), 4194305), 0);
  // Rotation renames the oversized file but keeps writing through the same descriptor number,
  // which stays close-on-exec.
  const int fd = Log::getFileDescriptor();

  ASSERT_EQ(Log::logRotate(), 0);
  EXPECT_EQ(Log::getFileDescriptor(), fd);
  std::vector<std::string> rotated = rotatedNames();
  ASSERT_EQ(rotated.size(), 1u);
  // A rotated name is the base name, a hyphen, then the date and time to the second.
  EXPECT_TRUE(std::regex_match(
      rotated[0],
      std::regex(R"(test\.log-\d{4}-\d{2}-\d{2}-\d{2}:\d{2}:\d{2})")))
      << rotated[0];
  EXPECT_NE(norvtest::readFile(capture.dir().file(rotated[0]))
                .find("before rotation"),
            std::string::npos);

  Log::get() << LogLevel(LOG_ERR) << "after rotation" << endlog;
  // The live file now holds only what came after rotation.
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"after rotation"});
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
}

TEST_F(LogRotateTest, SizeLimitZeroNeverRollsOver) {
  // A size limit of 0 disables the size check, so even a 5000000-byte file stays in place.
  PropertyOverride size("log_size_limit", "0");
  PropertyOverride files("log_file_limit", "0");
  ASSERT_EQ(truncate(capture.path().c_str(), 5000000), 0);
  EXPECT_EQ(Log::logRotate(), 0);
  EXPECT_TRUE(rotatedNames().empty());
}

TEST_F(LogRotateTest, CleanUpKeepsNewestFileLimitMinusOne) {
  struct Case {
    const char* fileLimit;
    size_t kept;  // of the five names below, the newest `kept` remain
  };
  // Limit n keeps the n-1 newest names: 3 keeps 2 and 1 keeps none. Both 0 and a limit above the
  // count (6 here) keep all five.
  const Case cases[] = {{"3", 2}, {"1", 0}, {"0", 5}, {"6", 5}};
  // The last name is no rotated log, but shares the base name and so
  // counts like one.
  const std::vector<std::string> names = {
      "test.log-2009-03-05-14:03:27", "test.log-2009-03-06-09:00:00",
      "test.log-2010-01-01-00:00:00", "test.log-2010-01-01-00:00:01",
      "test.log.zz-notes"};
  for (const Case& c : cases) {
    LogCapture local;  // rotation works on the log in its own directory
    // The timestamps make sorted order oldest first. "test.log.zz-notes" sorts after every
    // "test.log-" name because '.' follows '-', so it counts as the newest.
    for (const std::string& n : names) local.dir().write(n, "old\n");
    // A size limit of 0 means no roll-over, so only the clean-up runs.
    PropertyOverride size("log_size_limit", "0");
    PropertyOverride files("log_file_limit", c.fileLimit);
    ASSERT_EQ(Log::logRotate(), 0) << c.fileLimit;

    std::vector<std::string> expected = {"test.log"};
    // The newest `kept` names are the last ones in the sorted list.
    expected.insert(expected.end(), names.end() - c.kept, names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listDir(local.dir().path()), expected) << c.fileLimit;
    size_t removedLines = 0;
    for (const std::string& m : local.messages()) {
      // Each removal logs one line with the file's full path, so the count equals the names
      // removed.
      if (m.rfind("logRotate: removed " + local.dir().path() + "/", 0) == 0) {
        ++removedLines;
      }
    }
    EXPECT_EQ(removedLines, names.size() - c.kept) << c.fileLimit;
  }
}

}  // namespace
