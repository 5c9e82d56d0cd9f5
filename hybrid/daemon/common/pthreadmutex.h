#ifndef NORV_COMMON_PTHREADMUTEX_H
#define NORV_COMMON_PTHREADMUTEX_H

#include <pthread.h>

// Every lock of the system. Misuse (relocking an error-checking mutex from the
// holding thread, unlocking a mutex the thread does not hold) aborts: with the
// error-checking type a self-deadlock becomes an assertion failure.
// Thread-safe, as a POSIX mutex is.
class PthreadMutex {
 public:
  explicit PthreadMutex(int type = PTHREAD_MUTEX_ERRORCHECK);
  virtual ~PthreadMutex();
  PthreadMutex(const PthreadMutex&) = delete;
  PthreadMutex& operator=(const PthreadMutex&) = delete;

  void init(int type);
  int Lock();
  // 0 on success, the POSIX busy code when another thread holds the mutex.
  int TryLock();
  int Unlock(bool assert_rc0);

  // The thread that last acquired the lock; never cleared on unlock, so it
  // is only a diagnostic.
  pthread_t owner() const { return _owner; }
  // REQUIRES nothing; true when the calling thread acquired it last. Only
  // meaningful while the caller holds the lock.
  bool heldByCaller() const { return pthread_equal(_owner, pthread_self()) != 0; }
  pthread_mutex_t* native() { return &_mutex; }
  // How many times the holder has locked it (more than 1 only for a
  // recursive mutex). Only meaningful to the holder.
  int depth() const { return _depth; }

  // Waits on `cond` with this mutex until signalled or, when `deadline` is
  // not null, until that CLOCK_REALTIME time; returns the wait's result (0
  // or ETIMEDOUT). A wait releases one level of the lock only, so a caller
  // holding a recursive mutex twice would keep it held while asleep and
  // freeze everyone who must change what it waits for: the caller must hold
  // it exactly once, which is asserted.
  int wait(pthread_cond_t* cond, const struct timespec* deadline);

 private:
  pthread_t _owner;
  int _depth = 0;  // written by the holder only
  pthread_mutex_t _mutex;
  pthread_mutexattr_t _attr;
};

// Scope guard over a PthreadMutex: Lock() on construction, Unlock(true) on
// every path out of the scope. A null mutex means no locking. Used by one
// thread.
class MutexGuard {
 public:
  explicit MutexGuard(PthreadMutex* m) : _mutex(m) {
    if (_mutex) _mutex->Lock();
  }
  // Adopts the outcome of a TryLock() the caller already made: armed (and so
  // releasing) only when that call returned 0.
  MutexGuard(PthreadMutex* m, int tryLockResult)
      : _mutex(tryLockResult == 0 ? m : nullptr) {}
  ~MutexGuard() {
    if (_mutex) _mutex->Unlock(true);
  }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

  bool armed() const { return _mutex != nullptr; }

 private:
  PthreadMutex* _mutex;
};

// The reverse of MutexGuard: releases a mutex the thread holds for the life
// of the object and takes it back on every path out of the scope, so work
// that must run unlocked (a request to a peer, a delivery) cannot leave the
// lock released if it throws. Used by one thread.
class MutexUnlock {
 public:
  explicit MutexUnlock(PthreadMutex* m) : _mutex(m) { _mutex->Unlock(true); }
  ~MutexUnlock() { _mutex->Lock(); }
  MutexUnlock(const MutexUnlock&) = delete;
  MutexUnlock& operator=(const MutexUnlock&) = delete;

 private:
  PthreadMutex* _mutex;
};

// An unnamed guard ("MutexGuard(&m);") would unlock at once; make it a
// compile error.
#define MutexGuard(x) static_assert(false, "MutexGuard needs a variable name")

#endif
