/*
 * A waiter thread receives the blocked stop signals with sigwait and stores the latest one in an
 * atomic, which stopSignal and checkStop read.
 */
#include "benchutil/StopSignals.h"

#include <pthread.h>

namespace norvbench {

namespace {
std::atomic<int> gStopSignal{0};
}  // namespace

int stopSignal() { return gStopSignal.load(); }

void checkStop() {
  if (const int sig = gStopSignal.load()) throw Interrupted(sig);
}

StopSignals::StopSignals() {
  sigemptyset(&_set);
  sigaddset(&_set, SIGINT);
  sigaddset(&_set, SIGTERM);
  sigaddset(&_set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &_set, nullptr);
  _waiter = std::thread([this] {
    for (;;) {
      int sig = 0;
      if (sigwait(&_set, &sig) != 0) continue;
      if (_closing.load()) return;
      gStopSignal.store(sig);
    }
  });
}

StopSignals::~StopSignals() {
  _closing.store(true);
  // The SIGTERM is sent to the waiter itself to wake sigwait; _closing is set first, so the waiter
  // returns instead of recording a stop.
  pthread_kill(_waiter.native_handle(), SIGTERM);
  _waiter.join();
}

}  // namespace norvbench
