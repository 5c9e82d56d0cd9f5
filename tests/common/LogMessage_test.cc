/*
 * Checks what happens to a log message built with << and ended by endlog when it does not end
 * normally: an argument or an inserter throws, or endlog never comes. In each of these cases the
 * text written so far must appear as its own line followed by LogMessage::kCutShortMarker. The log
 * lock must also be released so that the same thread and other threads can log at once, and the
 * level must return to the default. Further tests check that manipulators, std::flush, std::endl
 * and thread-name tags pass through a message, and that LogLevel and endlog on a plain ostream
 * only forward text. LogCapture collects what the log writes.
 */
#include "common/LogMessage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/Log.h"
#include "common/Thread.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"

namespace {

using norvtest::LogCapture;

// A distinct exception type, so that each catch picks out only the failures the tests raise on
// purpose.
struct Thrown : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A value whose inserter fails half-way through a message.
struct ThrowsWhenPrinted {};
// Writes a fragment before throwing, so the test can see that partial output still reaches the
// cut-short line.
std::ostream& operator<<(std::ostream& os, const ThrowsWhenPrinted&) {
  os << "partial";
  throw Thrown("inserter");
}

// An argument expression that fails after the message has begun.
std::string failingArgument() { throw Thrown("argument"); }

const std::string kMarker = LogMessage::kCutShortMarker;

TEST(LogMessageTest, MessageLeftOpenIsWrittenCutShortAndReleasesTheLock) {
  struct Case {
    const char* name;
    std::function<void()> write;
    bool throws;
    std::vector<std::string> expected;  // the lines' text
  };
  const std::string longText(1500, 'x');
  // The long case splits at 1024 characters: the first part of the text was already written as a
  // full line, and only the rest carries the marker. The hex case shows that the stream's mode
  // still applied to the text before the throw.
  const Case cases[] = {
      {"argument throws",
       [] {
         Log::get() << LogLevel(LOG_ERR) << "value " << failingArgument()
                    << endlog;
       },
       true, {"value " + kMarker}},
      {"inserter throws",
       [] {
         Log::get() << LogLevel(LOG_ERR) << "value " << 42 << ' '
                    << ThrowsWhenPrinted() << " never" << endlog;
       },
       true, {"value 42 partial" + kMarker}},
      {"throws after a buffer's worth was written",
       [&longText] {
         Log::get() << LogLevel(LOG_ERR) << longText << failingArgument()
                    << endlog;
       },
       true, {longText.substr(0, 1024), longText.substr(1024) + kMarker}},
      {"throws before any text",
       [] { Log::get() << LogLevel(LOG_ERR) << failingArgument() << endlog; },
       true, {kMarker}},
      {"throws with the stream in hex",
       [] {
         Log::get() << LogLevel(LOG_ERR) << std::hex << 255 << ' '
                    << failingArgument() << endlog;
       },
       true, {"ff " + kMarker}},
      {"endlog missing",
       [] { Log::get() << LogLevel(LOG_ERR) << "no end"; },
       false, {"no end" + kMarker}},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh capture, so its lines are compared on their own.
    LogCapture capture;
    bool caught = false;
    try {
      c.write();
    } catch (const Thrown&) {
      caught = true;
      // A handler must be able to log at once, in this very thread; with the
      // lock still held the error-checking mutex would abort.
      ASSERT_FALSE(Log::get().inMessage()) << c.name;
      Log::get() << LogLevel(LOG_ERR) << "handled" << endlog;
    }
    EXPECT_EQ(caught, c.throws) << c.name;
    std::vector<std::string> expected = c.expected;
    // A "handled" line is expected after the cut-short one only when the case threw.
    if (c.throws) expected.push_back("handled");
    EXPECT_EQ(capture.messages(), expected) << c.name;
    // A cut-short message must not leave its LOG_ERR level behind.
    EXPECT_EQ(Log::get().level(), Log::kDefaultLevel) << c.name;
    // Format flags outlive a message, cut short or not.
    Log::get() << std::dec;
  }
}

TEST(LogMessageTest, OtherThreadsCanLogAfterAMessageWasCutShort) {
  LogCapture capture;
  try {
    // The exception is swallowed here; the test only needs the message to have been cut short.
    Log::get() << LogLevel(LOG_ERR) << "cut " << failingArgument() << endlog;
  } catch (const Thrown&) {
  }
  // Detached with shared state: were the lock still held, the thread would
  // block for ever and must not outlive the test's stack.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([done] {
    Log::get() << LogLevel(LOG_ERR) << "from another thread" << endlog;
    done->store(true);
  }).detach();
  ASSERT_TRUE(norvtest::waitUntil(10, [&] { return done->load(); }))
      << "the log lock stayed held";
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"cut " + kMarker, "from another thread"}));
}

class ThrowsMidMessage : public Thread {
 public:
  // Joining in the destructor keeps the thread from outliving this object.
  ~ThrowsMidMessage() override { stop(THREAD_JOIN); }
  int run() override {
    Log::get() << LogLevel(LOG_ERR) << "working on " << failingArgument()
               << endlog;
    return 0;
  }
};

TEST(LogMessageTest, ThreadEndedByAnExceptionMidMessageReportsIt) {
  LogCapture capture;
  ThrowsMidMessage t;
  t.setName("MidMessage");
  t.start();
  t.stop(Thread::THREAD_JOIN);
  // The Thread reports the exception's what() text, under the thread's name, after the cut-short
  // line.
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{
                "working on " + kMarker,
                "Thread MidMessage: run() ended by exception: argument"}));
}

TEST(LogMessageTest, ManipulatorsAndTagsPassThroughTheMessage) {
  LogCapture capture;
  Log log(nullptr, 1);
  // showbase with hex gives 0xff, and setw with setfill gives 0007. LogThreadName sets the tag
  // that appears before the tab. std::flush ends the first line, and " tail" goes out as a second
  // line under the same tag.
  log << LogLevel(LOG_ERR) << std::hex << std::showbase << 255 << std::dec
      << std::noshowbase << ' ' << std::setw(4) << std::setfill('0') << 7
      << ' ' << std::string("s") << LogThreadName("Tagged") << std::flush
      << " tail" << endlog;
  // std::endl likewise splits one message into two lines, and each line is captured as its own
  // message.
  log << LogLevel(LOG_ERR) << "two lines" << std::endl << "second" << endlog;
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 4u) << capture.text();
  // std::flush writes what is buffered so far as its own line.
  EXPECT_NE(lines[0].find("] Tagged\t0xff 0007 s"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("] Tagged\t tail"), std::string::npos) << lines[1];
  EXPECT_EQ(capture.messages()[2], "two lines");
  EXPECT_EQ(capture.messages()[3], "second");
  EXPECT_FALSE(log.inMessage());
}

TEST(LogMessageTest, LevelsOnAnotherStreamOnlyForward) {
  std::ostringstream out;
  // On a plain ostringstream LogLevel writes nothing and endlog writes only a newline, while the
  // stream's own hex mode still applies, giving "ff".
  out << LogLevel(LOG_ERR) << "plain " << std::hex << 255 << endlog;
  out << std::dec << LogLevel(LOG_ERR) << 7 << LogLevel(LOG_ERR) << endlog;
  EXPECT_EQ(out.str(), "plain ff\n7\n");
}

TEST(LogMessageTest, LevelAfterEndlogStartsTheNextMessage) {
  LogCapture capture;
  // The LogLevel that follows endlog in the same statement must begin a second message with its
  // own level, shown as (W) and not (E).
  Log::get() << LogLevel(LOG_ERR) << "first" << endlog << LogLevel(LOG_WARNING)
             << "second" << endlog;
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u) << capture.text();
  EXPECT_NE(lines[0].find(" (E) "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" (W) "), std::string::npos) << lines[1];
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"first", "second"}));
}

}  // namespace
