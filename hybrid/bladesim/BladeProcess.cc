#include "bladesim/BladeProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>

#include "bladesim/ProcessSpawner.h"
#include "common/MonotonicClock.h"
#include "common/NumberFormat.h"

namespace {

// The CLOCK_REALTIME time `ms` from now, for a condition wait.
struct timespec realtimeIn(int ms) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

}  // namespace

BladeProcess::BladeProcess(const Info& info) : _info(info) {
  pthread_cond_init(&_changed, nullptr);
}

BladeProcess::~BladeProcess() { pthread_cond_destroy(&_changed); }

bool BladeProcess::signalLocked(int sig) {
  if (_ended) return false;
  if (_info.simulated) {
    if (_simulatedSignal == 0) _simulatedSignal = sig;
  } else if (::kill(-_info.pid, sig) != 0) {
    // Not (yet) a group leader: the process itself still gets it.
    ::kill(_info.pid, sig);
  }
  pthread_cond_broadcast(&_changed);
  return true;
}

bool BladeProcess::signal(int sig) {
  MutexGuard guard(&_mutex);
  return signalLocked(sig);
}

bool BladeProcess::terminate(int graceMs) {
  MutexGuard guard(&_mutex);
  if (graceMs <= 0) return signalLocked(SIGKILL);
  if (!signalLocked(SIGTERM)) return false;
  const int64_t killAt = monotonicMs() + graceMs;
  if (_killAtMs == 0 || killAt < _killAtMs) _killAtMs = killAt;
  return true;
}

bool BladeProcess::waitEnded(int64_t deadlineMs) {
  MutexGuard guard(&_mutex);
  while (!_ended) {
    const int64_t left = deadlineMs - monotonicMs();
    if (left <= 0) return false;
    // Bounded steps: the deadline is on the monotonic clock, the wait on
    // the wall clock, which may jump.
    const struct timespec until = realtimeIn(static_cast<int>(left < 100 ? left : 100));
    _mutex.wait(&_changed, &until);
  }
  return true;
}

bool BladeProcess::ended() {
  MutexGuard guard(&_mutex);
  return _ended;
}

int BladeProcess::exitStatus() {
  MutexGuard guard(&_mutex);
  return _exitStatus;
}

void BladeProcess::markEndedLocked(int exitStatus) {
  _ended = true;
  _exitStatus = exitStatus;
  _killAtMs = 0;
  pthread_cond_broadcast(&_changed);
}

bool BladeProcess::poll(int ms) {
  MutexGuard guard(&_mutex);
  if (_ended) return true;
  if (_info.simulated) {
    if (_simulatedSignal != 0) {
      markEndedLocked(128 + _simulatedSignal);
      return true;
    }
  } else {
    // Reaped under the lock, so that signal() never reaches a pid that has
    // been handed to another process.
    int status = 0;
    const pid_t r = waitpid(_info.pid, &status, WNOHANG);
    if (r == _info.pid) {
      markEndedLocked(exitStatusOf(status));
      return true;
    }
    if (r < 0 && errno != EINTR) {
      // Not our child (any more): nothing will ever be seen of it.
      markEndedLocked(-1);
      return true;
    }
  }
  if (_killAtMs != 0 && monotonicMs() >= _killAtMs) {
    _killAtMs = 0;
    signalLocked(SIGKILL);
    return false;
  }
  const struct timespec until = realtimeIn(ms);
  _mutex.wait(&_changed, &until);
  return false;
}

std::string BladeProcess::describe() const {
  return "ae_deid=" + deidString(_info.aeDeid) + " handle=" + _info.handleText +
         " pid=" + std::to_string(_info.pid);
}
