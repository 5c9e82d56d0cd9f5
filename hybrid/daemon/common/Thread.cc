#include "common/Thread.h"

#include <sched.h>
#include <syslog.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>

#include "common/Log.h"
#include "common/NorvAssert.h"

namespace {

pthread_once_t gKeyOnce = PTHREAD_ONCE_INIT;
pthread_key_t gKey;

void createKey() {
  int rc = pthread_key_create(&gKey, nullptr);
  NORV_ASSERT(rc == 0);
}

pthread_key_t threadKey() {
  pthread_once(&gKeyOnce, createKey);
  return gKey;
}

bool isZero(pthread_t t) { return pthread_equal(t, pthread_t()) != 0; }

// Sets the state back to idle on every way out of the thread body: normal
// return, exception, or the forced unwind of a cancel.
class IdleOnExit {
 public:
  explicit IdleOnExit(std::atomic<int32_t>& state) : _state(state) {}
  ~IdleOnExit() {
    int32_t s = _state.load(std::memory_order_relaxed);
    while ((s == Thread::kRunning || s == Thread::kStopRequested) &&
           !_state.compare_exchange_weak(s, Thread::kIdle,
                                         std::memory_order_relaxed)) {
    }
  }
  IdleOnExit(const IdleOnExit&) = delete;
  IdleOnExit& operator=(const IdleOnExit&) = delete;

 private:
  std::atomic<int32_t>& _state;
};

void logUncaught(const std::string& name, const char* what) {
  Log& log = Log::get();
  // The exception may have left this thread's message open; close it so the
  // report below does not relock the log.
  if (log.inMessage()) log << endlog;
  log << LogLevel(LOG_CRIT) << "Thread " << name
      << ": run() ended by exception: " << what << endlog;
}

}  // namespace

Thread::Thread()
    : _tid(pthread_t()),
      _state(kIdle),
      _attrValid(false),
      _createdJoinable(true) {
  threadKey();
  std::memset(&_attr, 0, sizeof _attr);
  int rc = pthread_attr_init(&_attr);
  if (rc != 0) {
    Log::get() << LogLevel(LOG_ALERT) << "pthread_attr_init: "
               << std::strerror(rc) << endlog;
    return;
  }
  _attrValid = true;
  pthread_attr_setdetachstate(&_attr, PTHREAD_CREATE_JOINABLE);
}

Thread::~Thread() {
  stop(THREAD_JOIN);
  if (_attrValid) pthread_attr_destroy(&_attr);
}

int Thread::run() { return 0; }

void* Thread::body(void* arg) {
  Thread* self = static_cast<Thread*>(arg);
  pthread_setspecific(threadKey(), self);
  // The id is stored by start() only: were the thread to store it too, a
  // join that cleared it before the thread got here would see it come back.
  int32_t expected = kStarting;
  // A stop requested before this point has left kStopRequested; keep it.
  self->_state.compare_exchange_strong(expected, kRunning,
                                       std::memory_order_relaxed);
  int rc = -1;
  {
    IdleOnExit idle(self->_state);
    // Only the standard family is caught: a cancel unwinds the stack with
    // an exception of its own that must reach the thread library, and a
    // catch-all would have to tell it apart.
    try {
      rc = self->run();
    } catch (const std::exception& e) {
      // Letting it escape would terminate the whole process.
      logUncaught(self->_name, e.what());
    }
  }
  // `self` may be joined and destroyed from here on.
  return reinterpret_cast<void*>(static_cast<intptr_t>(rc));
}

void Thread::start() {
  int32_t expected = kIdle;
  if (!_state.compare_exchange_strong(expected, kStarting,
                                      std::memory_order_relaxed)) {
    return;
  }
  int rc;
  while ((rc = create()) == EAGAIN) sched_yield();
  if (rc != 0) {
    _state.store(kIdle, std::memory_order_relaxed);
    Log::get() << LogLevel(LOG_CRIT) << "Thread::start() "
               << std::strerror(rc) << endlog;
    return;
  }
  sched_yield();
}

int Thread::tryStart() {
  int32_t expected = kIdle;
  if (!_state.compare_exchange_strong(expected, kStarting,
                                      std::memory_order_relaxed)) {
    return 0;
  }
  const int rc = create();
  if (rc != 0) {
    _state.store(kIdle, std::memory_order_relaxed);
    return rc;
  }
  sched_yield();
  return 0;
}

int Thread::create() {
  // A previous run that finished but was never joined still holds its
  // thread's resources; collect it before the id is overwritten.
  pthread_t old = _tid.load(std::memory_order_relaxed);
  if (!isZero(old)) {
    if (_createdJoinable) pthread_join(old, nullptr);
    _tid.store(pthread_t(), std::memory_order_relaxed);
  }
  _createdJoinable = isJoinable();

  pthread_t tid;
  const int rc = pthread_create(&tid, _attrValid ? &_attr : nullptr, &body, this);
  if (rc == 0) _tid.store(tid, std::memory_order_relaxed);
  return rc;
}

void Thread::stop(int how) {
  pthread_t tid = _tid.load(std::memory_order_relaxed);
  // The thread's own stop request counts even before start() has stored
  // the id.
  const bool self = current() == this;
  if (isZero(tid) && !self) return;

  // A request made while the thread is still starting is recorded too: the
  // body keeps kStopRequested, so a join right after start() cannot hang.
  int32_t s = _state.load(std::memory_order_relaxed);
  while ((s == kStarting || s == kRunning) &&
         !_state.compare_exchange_weak(s, kStopRequested,
                                       std::memory_order_relaxed)) {
  }
  if (s != kIdle && !self && (how & THREAD_CANCEL)) {
    pthread_cancel(tid);
    sched_yield();
  }
  if (!self && (how & THREAD_JOIN)) {
    // Whoever clears the id joins, so two threads stopping the same object
    // (a registry's stopServers() and a reap()) never join it twice.
    pthread_t expected = tid;
    if (_tid.compare_exchange_strong(expected, pthread_t(),
                                     std::memory_order_relaxed) &&
        _createdJoinable) {
      pthread_join(tid, nullptr);
    }
  }
}

void Thread::setStackSize(size_t size) {
  if (getState() != kIdle || !_attrValid) return;
  pthread_attr_setstacksize(&_attr, size);
}

void Thread::setJoinable(bool joinable) {
  if (getState() != kIdle || !_attrValid) return;
  pthread_attr_setdetachstate(
      &_attr, joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
}

bool Thread::isJoinable() const {
  if (!_attrValid) return true;  // the system default
  int detach = PTHREAD_CREATE_JOINABLE;
  pthread_attr_getdetachstate(&_attr, &detach);
  return detach == PTHREAD_CREATE_JOINABLE;
}

bool Thread::hasThread() const {
  return !isZero(_tid.load(std::memory_order_relaxed));
}

Thread* Thread::current() {
  return static_cast<Thread*>(pthread_getspecific(threadKey()));
}
