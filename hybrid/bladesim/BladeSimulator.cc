/*
 * Runs the simulator as a whole. start prepares the working directories, then listens and starts
 * the socket monitor unless connections are refused. stop undoes this and ends every process.
 * beforeReport turns the exit-before-report fault into an immediate exit.
 */
#include "bladesim/BladeSimulator.h"

#include <unistd.h>

#include <cstring>

#include "bladesim/BladeSocketMonitor.h"
#include "common/Log.h"

// The mask has one bit for each level from 0 up to logLevel: 5 gives 0x3F, and 7 gives 0xFF, the
// same as debug logging.
BladeSimulator::BladeSimulator(const BladeSimOptions& options)
    : _options(options),
      _normalLogMask((1 << (options.logLevel + 1)) - 1),
      _workDirs(options.workDir),
      _reporter(options.address),
      _processes(*this) {}

BladeSimulator::~BladeSimulator() { stop(); }

bool BladeSimulator::start(std::string* error) {
  if (!_workDirs.prepare(error)) return false;
  const std::string where = _options.address + ":" + std::to_string(_options.port);
  if (_options.faults.refuseConnections) {
    Log::get() << LogLevel(LOG_NOTICE) << "anorvd-sim ready on " << where
               << ", not listening (--refuse-connections)" << endlog;
    return true;
  }
  // With --refuse-connections this point is never reached, so _server stays null and stop skips
  // the shutdown.
  try {
    _server = new GDSSocketServer(_options.address.c_str(), _options.port);
  } catch (const GDSSocket::Error& e) {
    *error = "cannot listen on " + where + ": " + e.what();
    return false;
  }
  _monitor.reset(new BladeSocketMonitor(*this, _server));
  _monitor->start();
  Log::get() << LogLevel(LOG_NOTICE) << "anorvd-sim ready on " << where << ", working directories in "
             << _workDirs.root() << ", reports to "
             << (_options.hnorvdAddress.empty() ? std::string("the requesting hnorvd")
                                                : _options.hnorvdAddress)
             << " port " << _options.hnorvdPort << endlog;
  return true;
}

void BladeSimulator::stop() {
  _stopping.store(true, std::memory_order_release);
  // The listener and its connections are stopped before the processes are ended, so that no
  // request is still being handled while stopAll runs.
  if (!_server.isNull()) {
    // Ends the accept loop, which then stops every connection server.
    _server->shutdown();
    _monitor->stop(Thread::THREAD_JOIN);
    _monitor.reset();
    _server = nullptr;
  }
  _processes.stopAll(_options.termGraceMs);
}

void BladeSimulator::beforeReport(const std::string& what) {
  if (!_options.faults.exitBeforeReport) return;
  Log::get() << LogLevel(LOG_ALERT) << what << ": exiting instead of reporting (--exit-before-report)"
             << endlog;
  _processes.killAll();
  // _exit skips destructors and the orderly stop, as a crash would; the processes were sent
  // SIGKILL first so that none outlives the simulator.
  _exit(kCrashExitStatus);
}

void BladeSimulator::setDebugLogging(bool on) { Log::setMask(on ? 0xFF : _normalLogMask); }
