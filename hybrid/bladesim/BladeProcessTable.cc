#include "bladesim/BladeProcessTable.h"

#include <signal.h>

#include "common/Log.h"
#include "common/MonotonicClock.h"

namespace {

// How long a process may take to go once SIGKILL has been sent.
constexpr int kKillWaitMs = 5000;

}  // namespace

BladeProcessTable::BladeProcessTable(BladeSimulator& sim) : _sim(sim) {}

BladeProcessTable::~BladeProcessTable() { stopAll(0); }

void BladeProcessTable::add(const Ptr<BladeProcess>& process) {
  MutexGuard guard(&_mutex);
  reapLocked();
  _watchers.emplace_back(new ProcessWatcher(_sim, process));
  _watchers.back()->start();
}

void BladeProcessTable::reapLocked() {
  // A finished watcher no longer touches the table, so joining it here,
  // under the lock, never waits.
  for (auto it = _watchers.begin(); it != _watchers.end();) {
    if ((*it)->done()) {
      (*it)->stop(Thread::THREAD_JOIN);
      it = _watchers.erase(it);
    } else {
      ++it;
    }
  }
}

Ptr<BladeProcess> BladeProcessTable::find(pid_t pid, uint32_t aeDeid) {
  MutexGuard guard(&_mutex);
  for (const auto& w : _watchers) {
    const BladeProcess::Info& info = w->process()->info();
    if (info.pid == pid && info.aeDeid == aeDeid) return w->process();
  }
  return Ptr<BladeProcess>();
}

std::vector<Ptr<BladeProcess>> BladeProcessTable::ofClient(const HeIdentity& he) {
  MutexGuard guard(&_mutex);
  std::vector<Ptr<BladeProcess>> found;
  for (const auto& w : _watchers)
    if (w->process()->info().he == he) found.push_back(w->process());
  return found;
}

std::vector<Ptr<BladeProcess>> BladeProcessTable::all() {
  MutexGuard guard(&_mutex);
  std::vector<Ptr<BladeProcess>> found;
  for (const auto& w : _watchers) found.push_back(w->process());
  return found;
}

size_t BladeProcessTable::endProcesses(const std::vector<Ptr<BladeProcess>>& processes,
                                       int graceMs) {
  size_t running = 0;
  for (const Ptr<BladeProcess>& p : processes)
    if (p->terminate(graceMs)) ++running;
  // The watchers send the SIGKILL when it falls due; this only waits.
  const int64_t deadline = monotonicMs() + graceMs + kKillWaitMs;
  for (const Ptr<BladeProcess>& p : processes) {
    if (!p->waitEnded(deadline)) {
      Log::get() << LogLevel(LOG_ERR) << "process " << p->describe()
                 << " did not end after SIGKILL" << endlog;
    }
  }
  return running;
}

void BladeProcessTable::killAll() {
  for (const Ptr<BladeProcess>& p : all()) p->signal(SIGKILL);
}

void BladeProcessTable::stopAll(int graceMs) {
  endProcesses(all(), graceMs);
  std::list<std::unique_ptr<ProcessWatcher>> watchers;
  {
    MutexGuard guard(&_mutex);
    watchers.swap(_watchers);
  }
  // Joined without the lock: a watcher may still be sending its report.
  for (auto& w : watchers) w->stop(Thread::THREAD_JOIN);
}

pid_t BladeProcessTable::nextSimulatedPid() {
  MutexGuard guard(&_mutex);
  return _nextSimulatedPid++;
}
