#ifndef NORV_TESTS_SUPPORT_SIMULATEDBLADES_H
#define NORV_TESTS_SUPPORT_SIMULATEDBLADES_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace norvtest {

// Simulated blade daemons (anorvd-sim) for an end-to-end test: blade i
// listens on 127.0.0.(2 + i), all on one free port, like the blades of a
// topology whose management addresses are 127.0.0.2, 127.0.0.3, ... Each
// logs to <dir>/blade<i+1>.log and keeps its working directories in
// <dir>/blade<i+1>-work. Stopped on destruction (SIGTERM, so that each ends
// the processes it started, then SIGKILL for one that does not go). Used by
// one thread at a time.
class SimulatedBlades {
 public:
  // Starts `count` blades from `binary`. Every blade gets `commonArgs` (for
  // example "--hnorvd_port" and the daemon's port) and blade i also
  // perBladeArgs[i] when there is one. Returns once every blade is ready:
  // listening, or settled into not listening when told to refuse
  // connections. When the shared port is taken meanwhile the blades are
  // started again on another one. Throws std::runtime_error naming the
  // blade's log and standard error when one does not get ready.
  SimulatedBlades(const std::string& binary, const std::string& dir, size_t count,
                  const std::vector<std::string>& commonArgs = {},
                  const std::vector<std::vector<std::string>>& perBladeArgs = {});
  ~SimulatedBlades();
  SimulatedBlades(const SimulatedBlades&) = delete;
  SimulatedBlades& operator=(const SimulatedBlades&) = delete;

  size_t size() const { return _blades.size(); }
  // The port every blade listens on (the topology's anorvd_port).
  int port() const { return _port; }
  // Blade i's management address: "127.0.0.2" for blade 0.
  static std::string address(size_t i);

  std::string logPath(size_t i) const;
  std::string log(size_t i) const;
  bool logContains(size_t i, const std::string& needle) const;
  // True once blade i's log holds `needle`.
  bool waitForLog(size_t i, const std::string& needle, double seconds = 10) const;
  // How many lines of blade i's log hold `needle`.
  size_t countLogLines(size_t i, const std::string& needle) const;
  // Where blade i creates its working directories.
  std::string workDir(size_t i) const;
  ChildProcess& process(size_t i) { return *_blades.at(i); }

  // Stops blade i with SIGTERM and waits for it; true when it ended with
  // exit status 0 within `seconds`.
  bool stop(size_t i, double seconds = 10);

 private:
  // One attempt on `port`; false (everything started stopped again) when
  // a blade could not bind it.
  bool startAll(int port, std::string* failure);
  void stopAll();

  const std::string _binary;
  const std::string _dir;
  const size_t _count;
  const std::vector<std::string> _commonArgs;
  const std::vector<std::vector<std::string>> _perBladeArgs;
  int _port = 0;
  std::vector<std::unique_ptr<ChildProcess>> _blades;
};

}  // namespace norvtest

#endif
