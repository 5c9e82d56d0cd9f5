/*
 * Runs one thread per launched process: it sends the DML status report unless the fault options
 * suppress it, polls the process until it ends, sends the SIGCHLD report, then flags itself done
 * so the process table can join it. Reports are skipped once the simulator is stopping.
 */
#include "bladesim/ProcessWatcher.h"

#include <signal.h>

#include "bladesim/BladeSimulator.h"
#include "bladesim/HnorvdReporter.h"
#include "common/Log.h"

ProcessWatcher::ProcessWatcher(BladeSimulator& sim, const Ptr<BladeProcess>& process)
    : _sim(sim), _process(process) {
  setName("proc-" + std::to_string(process->info().pid));
  setJoinable(true);
}

ProcessWatcher::~ProcessWatcher() { stop(THREAD_JOIN); }

void ProcessWatcher::report(const GDSDatastream& ds, const std::string& what) {
  if (_sim.stopping()) {
    Log::get() << LogLevel(LOG_NOTICE) << what << ": not reported, the simulator is stopping"
               << endlog;
    return;
  }
  // Comes after the stopping check, so --exit-before-report ends the simulator only for a report
  // that would be sent.
  _sim.beforeReport(what);
  const BladeProcess::Info& info = _process->info();
  _sim.reporter().send(info.hnorvdAddress, info.hnorvdPort, ds, what);
}

int ProcessWatcher::run() {
  Log log(nullptr, 1);
  log.makeCurrent();
  log << LogThreadName(getName());
  const BladeFaults& faults = _sim.options().faults;
  const std::string who = _process->describe();

  if (!faults.noDmlStatus) {
    report(HnorvdReporter::dmlStatus(*_process, faults.dmlStatusCode, faults.launchFailure),
           "dml_status " + who + " code=" + std::to_string(faults.dmlStatusCode) +
               (faults.launchFailure ? " launch_failure" : ""));
    // A process whose launch failed does not go on running.
    if (faults.launchFailure) _process->signal(SIGKILL);
  }

  // Each poll waits up to kPollMs; with launch_failure this loop sees the SIGKILLed process end.
  while (!_process->poll(kPollMs)) {
  }
  const int status = _process->exitStatus();
  log << LogLevel(LOG_INFO) << "process " << who << " ended, exit status " << status << endlog;
  if (faults.noSigchld) {
    log << LogLevel(LOG_NOTICE) << "sigchld " << who << " not reported (--no-sigchld)" << endlog;
  } else {
    report(HnorvdReporter::sigchld(*_process, status),
           "sigchld " + who + " status=" + std::to_string(status));
  }
  // Set only after the final report, so a join on a done() watcher does not wait for a send.
  _done.store(true, std::memory_order_release);
  return 0;
}
