#ifndef NORV_BENCH_BENCHUTIL_STOPSIGNALS_H
#define NORV_BENCH_BENCHUTIL_STOPSIGNALS_H

#include <signal.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

// Stopping a benchmark on SIGINT, SIGTERM or SIGHUP so that its destructors
// still run: the daemon it started, its children and its temporary
// directory go with them. A plain handler could not run them.
namespace norvbench {

// Thrown by checkStop() once a stop signal arrived.
struct Interrupted : std::runtime_error {
  explicit Interrupted(int sig)
      : std::runtime_error("interrupted by signal " + std::to_string(sig)) {}
};

// The stop signal received, 0 while none. Safe from any thread.
int stopSignal();
// Throws Interrupted once a stop signal arrived; the measuring loops call it
// between requests and unwind. Safe from any thread.
void checkStop();

// Takes SIGINT, SIGTERM and SIGHUP away from every thread and receives them
// on one thread of its own with sigwait(). Must be made before any other
// thread starts, so that they all inherit the blocked mask; the child
// processes do not (ChildProcess clears the mask before exec). Used by the
// thread that made it.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  sigset_t _set;
  std::atomic<bool> _closing{false};
  std::thread _waiter;
};

}  // namespace norvbench

#endif
