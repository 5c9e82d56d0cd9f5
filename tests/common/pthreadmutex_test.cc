/*
 * Exercises PthreadMutex and MutexGuard from one thread and from helper threads: Lock records the
 * calling thread as owner, a recursive mutex needs one Unlock per Lock, and a guard built from a
 * failed TryLock stays unarmed and leaves the lock alone. Death tests show that a second Lock on a
 * default mutex, or asserted unlock of an unheld one, aborts the process. The last tests cover
 * wait on a condition variable, which needs the mutex held exactly once and leaves the depth as it
 * was on return.
 */
#include "common/pthreadmutex.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cerrno>
#include <thread>

namespace {

TEST(PthreadMutexTest, LockRecordsOwnerAndReturnsZero) {
  PthreadMutex m;
  EXPECT_EQ(m.Lock(), 0);
  // Lock stores pthread_self() as owner, so owner() names the thread that took the mutex most
  // recently.
  EXPECT_TRUE(pthread_equal(m.owner(), pthread_self()));
  EXPECT_EQ(m.Unlock(true), 0);
  // The owner is kept after unlock for diagnostics.
  EXPECT_TRUE(pthread_equal(m.owner(), pthread_self()));
}

TEST(PthreadMutexTest, RecursiveMutexNeedsTwoUnlocks) {
  PthreadMutex m(PTHREAD_MUTEX_RECURSIVE);
  m.Lock();
  m.Lock();
  EXPECT_EQ(m.Unlock(true), 0);
  // Still held once: another thread cannot take it.
  int other = 0;
  // The mutex is still held at depth one by the main thread, so TryLock from another thread gets
  // EBUSY rather than blocking.
  std::thread([&] { other = m.TryLock(); }).join();
  EXPECT_EQ(other, EBUSY);
  EXPECT_EQ(m.Unlock(true), 0);
  std::thread([&] {
    other = m.TryLock();
    if (other == 0) m.Unlock(true);
  }).join();
  EXPECT_EQ(other, 0);
}

TEST(PthreadMutexTest, TryLockOnBusyMutexLeavesOwnerAndGuardUnarmed) {
  PthreadMutex m;
  m.Lock();
  pthread_t before = m.owner();
  int rc = -1;
  bool armed = true;
  std::thread([&] {
    rc = m.TryLock();
    // The guard takes TryLock's result; a nonzero rc leaves it unarmed, so its destructor at the
    // end of the lambda does not unlock.
    MutexGuard g(&m, rc);
    armed = g.armed();
  }).join();  // the unarmed guard must not unlock the main thread's hold
  EXPECT_EQ(rc, EBUSY);
  EXPECT_FALSE(armed);
  EXPECT_TRUE(pthread_equal(m.owner(), before));
  // Unlock(false) returns the error code instead of asserting; 0 here shows the main thread still
  // owned the lock after the helper thread finished.
  EXPECT_EQ(m.Unlock(false), 0);
}

TEST(PthreadMutexTest, GuardReleasesOnException) {
  PthreadMutex m;
  try {
    MutexGuard g(&m);
    throw 1;
  } catch (int) {
  }
  // TryLock succeeds only if the guard's destructor released the mutex while the exception unwound
  // the try block.
  EXPECT_EQ(m.TryLock(), 0);
  m.Unlock(true);
}

TEST(PthreadMutexTest, NullGuardDoesNothing) {
  MutexGuard g(nullptr);
  EXPECT_FALSE(g.armed());
}

TEST(PthreadMutexDeathTest, RelockingErrorCheckingMutexAborts) {
  PthreadMutex m;
  EXPECT_DEATH(
      {
        m.Lock();
        m.Lock();
      },
      "rc == 0");
}

TEST(PthreadMutexDeathTest, UnlockingUnheldMutexAborts) {
  PthreadMutex m;
  // The message is matched as a regular expression, so each pipe of the asserted expression is
  // escaped.
  EXPECT_DEATH(m.Unlock(true), "!assert_rc0 \\|\\| rc == 0");
}

TEST(PthreadMutexTest, UnlockWithoutAssertReturnsTheError) {
  PthreadMutex m;
  // With the assertion off, unlocking a mutex nobody holds reports EPERM instead of aborting.
  EXPECT_EQ(m.Unlock(false), EPERM);
}

}  // namespace

TEST(PthreadMutexTest, WaitWithTheLockHeldOnceReleasesItWhileAsleep) {
  PthreadMutex m(PTHREAD_MUTEX_RECURSIVE);
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  bool ready = false;
  std::thread other([&] {
    // Can only get in while the waiter sleeps.
    MutexGuard guard(&m);
    ready = true;
    pthread_cond_signal(&cond);
  });
  {
    MutexGuard guard(&m);
    // One guard gives depth one, which wait requires.
    EXPECT_EQ(m.depth(), 1);
    while (!ready) EXPECT_EQ(m.wait(&cond, nullptr), 0);
    EXPECT_TRUE(m.heldByCaller());
    // wait takes the mutex back before returning, so the caller holds it again at its earlier
    // depth.
    EXPECT_EQ(m.depth(), 1);
  }
  other.join();
  // Both threads' guards have gone out of scope, so nothing holds the mutex.
  EXPECT_EQ(m.depth(), 0);
  pthread_cond_destroy(&cond);
}

TEST(PthreadMutexTest, WaitWithADeadlineTimesOut) {
  PthreadMutex m;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  // The deadline is 20 ms from now; e.g. tv_nsec 990000000 becomes 1010000000, which the carry
  // below turns into one more second and 10000000 ns.
  deadline.tv_nsec += 20 * 1000 * 1000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  MutexGuard guard(&m);
  EXPECT_EQ(m.wait(&cond, &deadline), ETIMEDOUT);
  // A timed-out wait still holds the mutex again at depth one.
  EXPECT_EQ(m.depth(), 1);
  pthread_cond_destroy(&cond);
}

void waitHoldingTwice() {
  PthreadMutex m(PTHREAD_MUTEX_RECURSIVE);
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  MutexGuard outer(&m);
  MutexGuard inner(&m);
  // Two guards give depth two, and wait aborts on that instead of sleeping.
  m.wait(&cond, nullptr);
}

TEST(PthreadMutexDeathTest, WaitWithARecursiveLockHeldTwiceAborts) {
  // The threadsafe style runs the statement in a freshly executed copy of the test binary rather
  // than a plain fork of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(waitHoldingTwice(), "mutex held exactly once for a wait");
}
