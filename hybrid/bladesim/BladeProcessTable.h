#ifndef NORV_BLADESIM_BLADEPROCESSTABLE_H
#define NORV_BLADESIM_BLADEPROCESSTABLE_H

#include <sys/types.h>

#include <cstddef>
#include <list>
#include <memory>
#include <vector>

#include "bladesim/BladeProcess.h"
#include "bladesim/HeIdentity.h"
#include "bladesim/ProcessWatcher.h"
#include "common/pthreadmutex.h"

class BladeSimulator;

// The processes launched on this blade, each with the watcher that reports
// on it; a process stays listed until its end has been reported. Safe to use
// from several threads; the table lock is never held while waiting for a
// process or a report.
class BladeProcessTable {
 public:
  // Pids of simulated processes start above the largest pid the system can
  // hand out, so they are never taken for real ones.
  static constexpr pid_t kFirstSimulatedPid = 10000000;

  explicit BladeProcessTable(BladeSimulator& sim);
  // stopAll(0).
  ~BladeProcessTable();
  BladeProcessTable(const BladeProcessTable&) = delete;
  BladeProcessTable& operator=(const BladeProcessTable&) = delete;

  // Lists the process and starts its watcher.
  void add(const Ptr<BladeProcess>& process);
  // The listed process with that pid on that element, or null.
  Ptr<BladeProcess> find(pid_t pid, uint32_t aeDeid);
  std::vector<Ptr<BladeProcess>> ofClient(const HeIdentity& he);
  std::vector<Ptr<BladeProcess>> all();

  // Ends `processes`: SIGTERM, SIGKILL to those still there after
  // `graceMs`, and waits for them all. Returns how many were still running.
  static size_t endProcesses(const std::vector<Ptr<BladeProcess>>& processes, int graceMs);
  // SIGKILL to every process, without waiting: the simulator is going down
  // at once.
  void killAll();
  // Ends every process as endProcesses does and joins every watcher.
  void stopAll(int graceMs);

  pid_t nextSimulatedPid();

 private:
  // Joins and drops the watchers that have finished.
  // REQUIRES: _mutex held.
  void reapLocked();

  // Constant after construction.
  BladeSimulator& _sim;

  PthreadMutex _mutex;
  std::list<std::unique_ptr<ProcessWatcher>> _watchers;  // guarded by _mutex
  pid_t _nextSimulatedPid = kFirstSimulatedPid;          // guarded by _mutex
};

#endif
