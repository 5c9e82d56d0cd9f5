/*
 * Wraps a POSIX mutex of a chosen type and keeps beside it the thread that last acquired it and a
 * lock depth; Lock, TryLock, Unlock and wait each update those two, so heldByCaller() and depth()
 * follow the holder. Setup and lock failures end in NORV_ASSERT.
 */
#include "common/pthreadmutex.h"

#include <cstring>

#include "common/NorvAssert.h"

PthreadMutex::PthreadMutex(int type) : _owner() {
  std::memset(&_mutex, 0, sizeof _mutex);
  std::memset(&_attr, 0, sizeof _attr);
  init(type);
}

PthreadMutex::~PthreadMutex() {
  pthread_mutex_destroy(&_mutex);
  pthread_mutexattr_destroy(&_attr);
}

void PthreadMutex::init(int type) {
  int rc = pthread_mutexattr_init(&_attr);
  NORV_ASSERT(rc == 0);
  rc = pthread_mutexattr_settype(&_attr, type);
  NORV_ASSERT(rc == 0);
  rc = pthread_mutex_init(&_mutex, &_attr);
  NORV_ASSERT(rc == 0);
}

int PthreadMutex::Lock() {
  int rc = pthread_mutex_lock(&_mutex);
  NORV_ASSERT(rc == 0);
  // Owner and depth are written only after the lock is taken, so only the holder changes them.
  _owner = pthread_self();
  ++_depth;
  return 0;
}

int PthreadMutex::TryLock() {
  int rc = pthread_mutex_trylock(&_mutex);
  if (rc == 0) {
    _owner = pthread_self();
    ++_depth;
  }
  // On failure owner and depth are untouched and the trylock error is returned as it is.
  return rc;
}

int PthreadMutex::Unlock(bool assert_rc0) {
  // Counted down before the unlock, while this thread still holds it; a
  // failed unlock (not the holder) must not touch the holder's count.
  const bool held = heldByCaller() && _depth > 0;
  if (held) --_depth;
  int rc = pthread_mutex_unlock(&_mutex);
  if (rc != 0 && held) ++_depth;
  // With assert_rc0 false a failing unlock only returns its error code.
  NORV_ASSERT(!assert_rc0 || rc == 0);
  return rc;
}

int PthreadMutex::wait(pthread_cond_t* cond, const struct timespec* deadline) {
  NORV_ASSERT_TEXT(heldByCaller() && _depth == 1, "mutex held exactly once for a wait");
  // The mutex is fully released for the sleep, so the depth must read 0 meanwhile.
  _depth = 0;
  const int rc = deadline != nullptr ? pthread_cond_timedwait(cond, &_mutex, deadline)
                                     : pthread_cond_wait(cond, &_mutex);
  // Both wait calls reacquire the mutex before returning, ETIMEDOUT included, so owner and depth
  // are restored whatever rc is.
  _owner = pthread_self();
  _depth = 1;
  return rc;
}
