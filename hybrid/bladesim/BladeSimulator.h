#ifndef NORV_BLADESIM_BLADESIMULATOR_H
#define NORV_BLADESIM_BLADESIMULATOR_H

#include <atomic>
#include <memory>
#include <string>

#include "bladesim/BladeProcessTable.h"
#include "bladesim/BladeSimOptions.h"
#include "bladesim/HnorvdReporter.h"
#include "bladesim/WorkDirs.h"
#include "common/GDSSocketServer.h"

class BladeSocketMonitor;

// One simulated blade daemon: the listening socket and its accepting
// thread, the launched processes, the working directories and the reporter
// towards hnorvd. Created, started and stopped by main; the handlers and
// watchers reach it by reference. Safe to use from several threads once
// started; start() and stop() belong to the owner's thread.
//
// Locks: the process table's, each process's and the working directories'
// locks are never held together, and nothing waits for a process, a report
// or a transfer while holding one; the log lock is innermost.
class BladeSimulator {
 public:
  // The exit status of a simulator that ends itself on purpose
  // (--exit-before-report).
  static constexpr int kCrashExitStatus = 2;

  explicit BladeSimulator(const BladeSimOptions& options);
  // stop().
  ~BladeSimulator();
  BladeSimulator(const BladeSimulator&) = delete;
  BladeSimulator& operator=(const BladeSimulator&) = delete;

  // Prepares the working-directory root, listens (unless told not to) and
  // starts accepting. False with `error` set when it cannot.
  bool start(std::string* error);
  // Stops accepting, ends every connection and every process (their ends
  // are not reported) and joins every thread. Idempotent.
  void stop();

  const BladeSimOptions& options() const { return _options; }
  BladeProcessTable& processes() { return _processes; }
  WorkDirs& workDirs() { return _workDirs; }
  const HnorvdReporter& reporter() const { return _reporter; }
  bool stopping() const { return _stopping.load(std::memory_order_acquire); }

  // Called before every report: with --exit-before-report the simulator
  // ends here, as a blade daemon that crashes would, taking its processes
  // with it.
  void beforeReport(const std::string& what);

  // Debug logging on or off (hnorvd's debug request).
  void setDebugLogging(bool on);

 private:
  // Constant after construction.
  const BladeSimOptions _options;
  const int _normalLogMask;

  WorkDirs _workDirs;
  HnorvdReporter _reporter;
  BladeProcessTable _processes;
  // Set by start(), released by stop(); owner's thread only.
  Ptr<GDSSocketServer> _server;
  std::unique_ptr<BladeSocketMonitor> _monitor;
  std::atomic<bool> _stopping{false};
};

#endif
