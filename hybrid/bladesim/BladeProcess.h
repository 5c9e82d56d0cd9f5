#ifndef NORV_BLADESIM_BLADEPROCESS_H
#define NORV_BLADESIM_BLADEPROCESS_H

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "bladesim/HeIdentity.h"
#include "common/Ptr.h"
#include "common/pthreadmutex.h"

// One process launched on this blade, from its start until its end has been
// seen: a real child process, or in benchmark mode a simulated one that
// "runs" until it is signalled. Held by the process table and by its
// watcher. Safe to use from several threads.
class BladeProcess : public Obj {
 public:
  // What identifies and describes the process; constant after construction.
  struct Info {
    pid_t pid = 0;
    bool simulated = false;
    std::string program;
    HeIdentity he;
    uint32_t aeDeid = 0;
    std::string aeDeidText;  // as the launch request gave it
    std::string handleText;  // NORVD_AE_PROCESS_HANDLE as given
    std::string workDir;
    // Where its reports go.
    std::string hnorvdAddress;
    int hnorvdPort = 0;
  };

  explicit BladeProcess(const Info& info);
  ~BladeProcess() override;

  const Info& info() const { return _info; }

  // Sends `sig` to the process (its whole process group) unless it has
  // ended; false when it had. Safe against pid reuse: the pid is signalled
  // only while it is known not to have been reaped.
  bool signal(int sig);
  // SIGTERM now and SIGKILL after `graceMs` if it is still there (0: SIGKILL
  // at once); false when it had already ended.
  bool terminate(int graceMs);
  // Waits until the process has ended or the CLOCK_MONOTONIC time
  // `deadlineMs` has passed; true when it has ended.
  bool waitEnded(int64_t deadlineMs);
  bool ended();
  // The reported exit status; meaningful once ended.
  int exitStatus();

  // For the watcher: looks once whether the process has ended (reaping it),
  // sends a SIGKILL that has fallen due, and otherwise waits up to `ms` for
  // a change. True once it has ended.
  bool poll(int ms);

  // "ae_deid=0x00010000 handle=3 pid=1234", for log lines.
  std::string describe() const;

 private:
  // REQUIRES: _mutex held.
  bool signalLocked(int sig);
  void markEndedLocked(int exitStatus);

  const Info _info;

  PthreadMutex _mutex;
  pthread_cond_t _changed;   // signalled on every change below
  bool _ended = false;       // guarded by _mutex
  int _exitStatus = 0;       // guarded by _mutex
  int64_t _killAtMs = 0;     // guarded by _mutex; 0: no SIGKILL pending
  // A simulated process ends with the first signal it is sent.
  int _simulatedSignal = 0;  // guarded by _mutex
};

#endif
