/*
 * Starts several simulator daemons on consecutive loopback addresses sharing one port, watches
 * their log files and stops them. The constructor calls startAll() with a fresh port up to five
 * times. startAll() returns false only when a blade reports that it cannot listen, and throws on
 * any other failure. Readiness is read from each blade's log, so each log is removed before an
 * attempt.
 */
#include "support/SimulatedBlades.h"

#include <signal.h>
#include <unistd.h>

#include <stdexcept>

#include "support/TempDir.h"
#include "support/TextLines.h"

namespace norvtest {

namespace {

// What the simulator logs once it listens (or has settled into refusing).
const char kReady[] = "anorvd-sim ready on ";
const int kAttempts = 5;
const double kReadySeconds = 10;

}  // namespace

SimulatedBlades::SimulatedBlades(const std::string& binary, const std::string& dir, size_t count,
                                 const std::vector<std::string>& commonArgs,
                                 const std::vector<std::vector<std::string>>& perBladeArgs)
    : _binary(binary),
      _dir(dir),
      _count(count),
      _commonArgs(commonArgs),
      _perBladeArgs(perBladeArgs) {
  std::string failure;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (startAll(freeTcpPort(address(0).c_str()), &failure)) return;
  }
  throw std::runtime_error("simulated blades did not start: " + failure);
}

SimulatedBlades::~SimulatedBlades() { stopAll(); }

std::string SimulatedBlades::address(size_t i) { return "127.0.0." + std::to_string(2 + i); }

std::string SimulatedBlades::logPath(size_t i) const {
  // Files are numbered from one: blade 0 logs to <dir>/blade1.log.
  return _dir + "/blade" + std::to_string(i + 1) + ".log";
}

std::string SimulatedBlades::workDir(size_t i) const {
  return _dir + "/blade" + std::to_string(i + 1) + "-work";
}

std::string SimulatedBlades::log(size_t i) const { return readFile(logPath(i)); }

bool SimulatedBlades::logContains(size_t i, const std::string& needle) const {
  return log(i).find(needle) != std::string::npos;
}

bool SimulatedBlades::waitForLog(size_t i, const std::string& needle, double seconds) const {
  return waitUntil(seconds, [&] { return logContains(i, needle); });
}

size_t SimulatedBlades::countLogLines(size_t i, const std::string& needle) const {
  return countLinesContaining(log(i), needle);
}

bool SimulatedBlades::startAll(int port, std::string* failure) {
  _port = port;
  // _blades must be empty here. stopAll() clears it after a failed attempt, so index i below is
  // blade i of this attempt.
  for (size_t i = 0; i < _count; ++i) {
    // A log left by an attempt on another port would show its ready line.
    ::unlink(logPath(i).c_str());
    std::vector<std::string> args = {"--address", address(i), "--port", std::to_string(port),
                                     "--log", logPath(i), "--workdir", workDir(i)};
    args.insert(args.end(), _commonArgs.begin(), _commonArgs.end());
    if (i < _perBladeArgs.size())
      args.insert(args.end(), _perBladeArgs[i].begin(), _perBladeArgs[i].end());
    // The tag puts the blade's standard output and error in <dir>/blade<i+1>.out and .err.
    _blades.emplace_back(new ChildProcess(_binary, args, _dir, "blade" + std::to_string(i + 1)));
  }
  for (size_t i = 0; i < _count; ++i) {
    const bool ready = waitUntil(kReadySeconds, [&] {
      // A blade that exits also ends the wait, so a failure is seen at once rather than after 10
      // s.
      return logContains(i, kReady) || !_blades[i]->running();
    });
    // A blade counts as ready only when its line appeared and the process is still running.
    if (ready && _blades[i]->running()) continue;
    *failure = "blade " + std::to_string(i + 1) + " on " + address(i) + ":" +
               std::to_string(port) + ": " + _blades[i]->err() + log(i);
    // Only this message on standard error makes the constructor try another port.
    const bool portTaken = _blades[i]->err().find("cannot listen") != std::string::npos;
    stopAll();
    if (!portTaken) throw std::runtime_error("simulated blade did not start: " + *failure);
    return false;
  }
  return true;
}

bool SimulatedBlades::stop(size_t i, double seconds) {
  ChildProcess& blade = *_blades.at(i);
  blade.signal(SIGTERM);
  return blade.wait(seconds) && blade.exitCode() == 0;
}

void SimulatedBlades::stopAll() {
  // Every blade is signalled before any wait, so their grace times run at the same time.
  for (auto& b : _blades) b->signal(SIGTERM);
  // The simulator gives its processes a grace time of its own before
  // killing them; what is still there afterwards is killed by ChildProcess.
  for (auto& b : _blades) b->wait(10);
  _blades.clear();
}

}  // namespace norvtest
