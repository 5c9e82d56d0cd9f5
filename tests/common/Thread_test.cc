#include "common/Thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/LogCapture.h"

namespace {

using norvtest::LogCapture;

// Polls for a condition; the bound only keeps a broken build from hanging.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 20000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

// Runs until asked to stop, counting its runs and recording what it saw.
class Worker : public Thread {
 public:
  ~Worker() override { stop(THREAD_JOIN); }
  int run() override {
    ++runs;
    seenCurrent = Thread::current();
    started = true;
    while (getState() != kStopRequested) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Work that goes on after the request; a destructor must wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    finished = true;
    return 7;
  }
  std::atomic<int> runs{0};
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::atomic<Thread*> seenCurrent{nullptr};
};

TEST(ThreadTest, StartRunsAndStopJoinCollects) {
  Worker w;
  w.setName("Worker");
  EXPECT_EQ(w.getState(), Thread::kIdle);
  EXPECT_FALSE(w.hasThread());
  w.start();
  ASSERT_TRUE(eventually([&] { return w.started.load(); }));
  EXPECT_EQ(w.getState(), Thread::kRunning);
  EXPECT_EQ(w.seenCurrent.load(), &w);
  EXPECT_EQ(Thread::current(), nullptr) << "main thread has no Thread";
  EXPECT_EQ(w.getName(), "Worker");
  w.stop(Thread::THREAD_JOIN);
  EXPECT_TRUE(w.finished);
  EXPECT_EQ(w.getState(), Thread::kIdle);
  EXPECT_FALSE(w.hasThread());
}

TEST(ThreadTest, SecondStartWhileRunningDoesNothing) {
  Worker w;
  w.start();
  w.start();
  ASSERT_TRUE(eventually([&] { return w.started.load(); }));
  w.start();
  w.stop(Thread::THREAD_JOIN);
  EXPECT_EQ(w.runs, 1);
}

TEST(ThreadTest, FinishedThreadCanBeStartedAgain) {
  Worker w;
  for (int i = 0; i < 3; ++i) {
    w.started = false;
    w.start();
    ASSERT_TRUE(eventually([&] { return w.started.load(); }));
    w.stop(0);
    ASSERT_TRUE(eventually([&] { return w.getState() == Thread::kIdle; }));
    EXPECT_TRUE(w.hasThread()) << "finished, not yet joined";
  }
  EXPECT_EQ(w.runs, 3);
}

TEST(ThreadTest, StopOnNeverStartedThreadReturnsAtOnce) {
  Worker w;
  w.stop(Thread::THREAD_JOIN | Thread::THREAD_CANCEL);
  EXPECT_EQ(w.getState(), Thread::kIdle);
  EXPECT_EQ(w.runs, 0);
}

TEST(ThreadTest, StopZeroRequestsWithoutWaiting) {
  Worker w;
  w.start();
  ASSERT_TRUE(eventually([&] { return w.started.load(); }));
  w.stop(0);
  // run() sleeps 20 ms after seeing the request, so it cannot be done yet
  // unless stop(0) waited for it.
  EXPECT_EQ(w.getState(), Thread::kStopRequested);
  EXPECT_FALSE(w.finished);
  ASSERT_TRUE(eventually([&] { return w.getState() == Thread::kIdle; }));
  EXPECT_TRUE(w.finished);
}

TEST(ThreadTest, DestructorWaitsForRun) {
  std::atomic<bool>* finished = new std::atomic<bool>(false);
  {
    struct Flagging : Worker {
      explicit Flagging(std::atomic<bool>* f) : flag(f) {}
      ~Flagging() override {
        stop(THREAD_JOIN);
        *flag = finished.load();
      }
      std::atomic<bool>* flag;
    } w(finished);
    w.start();
    ASSERT_TRUE(eventually([&] { return w.started.load(); }));
  }
  EXPECT_TRUE(*finished);
  delete finished;
}

// Returns as soon as it sees the stop request.
class Spinner : public Thread {
 public:
  ~Spinner() override { stop(THREAD_JOIN); }
  int run() override {
    while (getState() != kStopRequested) sched_yield();
    return 0;
  }
};

TEST(ThreadTest, StopJoinRightAfterStartNeverHangs) {
  // A request made before the new thread has entered its body must not be
  // lost, or the join would wait forever.
  for (int i = 0; i < 200; ++i) {
    Spinner w;
    w.start();
    w.stop(Thread::THREAD_JOIN);
    EXPECT_EQ(w.getState(), Thread::kIdle);
    // A thread that reached its body only after the join began must not
    // bring its id back (the destructor would join it a second time).
    ASSERT_FALSE(w.hasThread());
  }
}

class SelfStopper : public Thread {
 public:
  ~SelfStopper() override { stop(THREAD_JOIN); }
  int run() override {
    stop(THREAD_JOIN);  // would deadlock if it joined itself
    stateAfter = getState();
    return 0;
  }
  std::atomic<int> stateAfter{-1};
};

TEST(ThreadTest, StopJoinFromInsideRunOnlyRecordsRequest) {
  SelfStopper t;
  t.start();
  ASSERT_TRUE(eventually([&] { return t.stateAfter.load() != -1; }));
  EXPECT_EQ(t.stateAfter, Thread::kStopRequested);
  t.stop(Thread::THREAD_JOIN);
  EXPECT_EQ(t.getState(), Thread::kIdle);
}

class Thrower : public Thread {
 public:
  ~Thrower() override { stop(THREAD_JOIN); }
  int run() override { throw std::runtime_error("boom"); }
};

TEST(ThreadTest, ExceptionFromRunIsLoggedAndThreadEnds) {
  LogCapture capture;
  Thrower t;
  t.setName("Thrower");
  t.start();
  t.stop(Thread::THREAD_JOIN);
  EXPECT_EQ(t.getState(), Thread::kIdle);
  EXPECT_TRUE(capture.contains("Thread Thrower: run() ended by exception: boom"))
      << capture.text();
}

class Sleeper : public Thread {
 public:
  ~Sleeper() override { stop(THREAD_JOIN); }
  int run() override {
    started = true;
    for (;;) pause();  // a cancellation point; ignores stop requests
  }
  std::atomic<bool> started{false};
};

TEST(ThreadTest, CancelEndsABlockedThreadAndStateReturnsToIdle) {
  Sleeper t;
  t.start();
  ASSERT_TRUE(eventually([&] { return t.started.load(); }));
  t.stop(Thread::THREAD_JOIN | Thread::THREAD_CANCEL);
  EXPECT_EQ(t.getState(), Thread::kIdle);
  EXPECT_FALSE(t.hasThread());
}

TEST(ThreadTest, AttributesChangeOnlyWhileIdle) {
  Worker w;
  EXPECT_TRUE(w.isJoinable());
  w.setJoinable(false);
  EXPECT_FALSE(w.isJoinable());
  w.setJoinable(true);
  w.setStackSize(1 << 20);
  w.start();
  ASSERT_TRUE(eventually([&] { return w.started.load(); }));
  w.setJoinable(false);
  EXPECT_TRUE(w.isJoinable()) << "ignored while running";
  w.stop(Thread::THREAD_JOIN);
  EXPECT_TRUE(w.finished);
}

TEST(ThreadTest, DetachedThreadRunsAndStopDoesNotJoin) {
  Worker w;
  w.setJoinable(false);
  w.start();
  ASSERT_TRUE(eventually([&] { return w.started.load(); }));
  w.stop(0);
  ASSERT_TRUE(eventually([&] { return w.getState() == Thread::kIdle; }));
  w.stop(Thread::THREAD_JOIN);  // must not join a detached thread
  EXPECT_FALSE(w.hasThread());
  EXPECT_TRUE(w.finished);
}

}  // namespace

namespace {

class Runner : public Thread {
 public:
  ~Runner() override { stop(THREAD_JOIN); }
  int run() override {
    ran = true;
    return 0;
  }
  std::atomic<bool> ran{false};
};

}  // namespace

TEST(ThreadTest, TryStartReportsACreationFailureOnceAndStaysIdle) {
  Runner t;
  // No system can map a stack this large: creation fails at once (a plain
  // start() would keep retrying the EAGAIN this gives).
  t.setStackSize(size_t{1} << 46);
  LogCapture capture(0xFF);
  const int rc = t.tryStart();
  EXPECT_NE(rc, 0);
  EXPECT_EQ(t.getState(), Thread::kIdle);
  EXPECT_FALSE(t.hasThread());
  EXPECT_TRUE(capture.messages().empty()) << "the caller decides what to log";
  t.setStackSize(256 * 1024);
  EXPECT_EQ(t.tryStart(), 0);
  t.stop(Thread::THREAD_JOIN);
  EXPECT_TRUE(t.ran);
}

TEST(ThreadTest, IgnoringStopRequestsKeepsWaitsGoingButNotTheState) {
  struct Cleaner : Thread {
    ~Cleaner() override { stop(THREAD_JOIN); }
    int run() override {
      ignoreStopRequests();
      shielded = true;
      while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      sawRequest = isStopRequested();
      sawState = getState();
      return 0;
    }
    std::atomic<bool> shielded{false}, released{false}, sawRequest{true};
    std::atomic<int32_t> sawState{0};
  } t;
  t.start();
  ASSERT_TRUE(eventually([&] { return t.shielded.load(); }));
  t.stop(0);
  t.released = true;
  t.stop(Thread::THREAD_JOIN);
  EXPECT_FALSE(t.sawRequest);
  EXPECT_EQ(t.sawState, Thread::kStopRequested);
}
