#ifndef NORV_BLADESIM_PROCESSWATCHER_H
#define NORV_BLADESIM_PROCESSWATCHER_H

#include <atomic>

#include "bladesim/BladeProcess.h"
#include "common/Thread.h"

class BladeSimulator;

// The thread that follows one launched process: reports its DML status to
// hnorvd, waits for its end (reaping it, and sending a SIGKILL that falls
// due) and reports that. Owned by the process table, which starts it and
// joins it once done().
class ProcessWatcher : public Thread {
 public:
  // How often the end of a real process is looked for.
  static constexpr int kPollMs = 20;

  ProcessWatcher(BladeSimulator& sim, const Ptr<BladeProcess>& process);
  ~ProcessWatcher() override;

  int run() override;

  const Ptr<BladeProcess>& process() const { return _process; }
  // run() has finished: the thread can be joined at once.
  bool done() const { return _done.load(std::memory_order_acquire); }

 private:
  // Sends a report unless the simulator is stopping.
  void report(const GDSDatastream& ds, const std::string& what);

  // Constant after construction.
  BladeSimulator& _sim;
  const Ptr<BladeProcess> _process;

  std::atomic<bool> _done{false};
};

#endif
