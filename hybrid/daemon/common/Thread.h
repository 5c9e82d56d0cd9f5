#ifndef NORV_COMMON_THREAD_H
#define NORV_COMMON_THREAD_H

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// Base of every long-running activity: wraps one POSIX thread with an explicit
// state, a name for its log lines, a cooperative stop request and a join.
// The owner (the object that creates it) calls start(), stop() and the
// destructor; the thread itself runs run() and polls getState() to see a stop
// request. start()/stop()/setters are used by the owner's thread; _state may
// be read from any thread.
//
// A subclass whose run() touches its own members must call
// stop(THREAD_JOIN) in its own destructor: by the time ~Thread runs, the
// derived part is already gone. A Thread object must not be destroyed by its
// own thread while run() is active.
class Thread {
 public:
  // Bits of stop()'s argument.
  static constexpr int THREAD_JOIN = 1;
  static constexpr int THREAD_CANCEL = 2;

  // Values of _state.
  static constexpr int32_t kIdle = 0;
  static constexpr int32_t kStarting = 1;
  static constexpr int32_t kRunning = 2;
  static constexpr int32_t kStopRequested = 3;

  Thread();
  // Waits for the thread: stop(THREAD_JOIN).
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // The thread's work; it should return once getState() is kStopRequested.
  virtual int run();

  // Starts the thread when idle; does nothing otherwise. Creation failures
  // other than EAGAIN (retried) are logged and leave the object idle.
  void start();
  // One attempt to start the thread when idle: 0, or the creation errno
  // with the object left idle (nothing logged). For callers that must not
  // wait for resources to come back, such as an accept loop.
  int tryStart();
  // how: 0 (request only), THREAD_JOIN, THREAD_CANCEL or both. Called from the
  // thread itself it only records the request.
  void stop(int how);

  // Change the creation attributes; ignored unless idle.
  void setStackSize(size_t size);
  void setJoinable(bool joinable);
  bool isJoinable() const;

  // Set by the owner before start().
  void setName(const std::string& name) { _name = name; }
  const std::string& getName() const { return _name; }

  int32_t getState() const { return _state.load(std::memory_order_relaxed); }
  // A stop has been requested and this thread has not been told to finish
  // its current work regardless (ignoreStopRequests). Waits inside commands
  // consult this, not the raw state.
  bool isStopRequested() const {
    return getState() == kStopRequested && !_ignoreStop.load(std::memory_order_relaxed);
  }
  // From now on stop requests still end the thread's loops that poll
  // getState(), but no longer cut short waits that consult
  // isStopRequested(): work such as a client's clean-up runs to its end
  // even when the stop request lands after it began. Called by the thread
  // itself.
  void ignoreStopRequests() { _ignoreStop.store(true, std::memory_order_relaxed); }
  // The thread's id; all-zero before the first start and after a join.
  pthread_t threadId() const { return _tid.load(std::memory_order_relaxed); }
  // True while a thread exists that has not been joined (it may have
  // finished: state 0 with a thread id is "finished, not yet joined").
  bool hasThread() const;

  // The Thread object of the calling thread; null in a thread not started
  // through Thread (the main thread).
  static Thread* current();

 protected:
  // Written by start() after creation; cleared by the stop() that joins.
  // Atomic because the registry's reap reads it from another thread.
  std::atomic<pthread_t> _tid;
  pthread_attr_t _attr;  // owner's thread only
  std::string _name;     // set before start(), then read-only
  // 0 idle, 1 starting, 2 running, 3 stop requested. Written by the owner
  // and by the thread itself; readers poll it. Relaxed ordering is enough:
  // a change only has to become visible eventually, and it guards no data.
  std::atomic<int32_t> _state;
  std::atomic<bool> _ignoreStop{false};

 private:
  // Creates the POSIX thread once; 0 or the errno.
  int create();
  static void* body(void* self);

  bool _attrValid;
  // Whether the running thread was created joinable (the attribute may be
  // changed again once the thread has finished).
  bool _createdJoinable;
};

#endif
