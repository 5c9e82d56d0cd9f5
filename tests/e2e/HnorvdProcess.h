#ifndef NORV_TESTS_E2E_HNORVDPROCESS_H
#define NORV_TESTS_E2E_HNORVDPROCESS_H

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace norvtest {

// A real hnorvd started for one test: its own temporary directory holding
// the configuration, the log and the pid file, a free port on 127.0.0.1 and
// the example topology. Killed on destruction if still running.
class HnorvdProcess {
 public:
  HnorvdProcess();

  // Writes the configuration file (a complete valid one plus `extra` lines).
  void writeConfig(const std::string& extra = "");
  // Starts the daemon in the foreground with the test's configuration and
  // log, plus `extraArgs`. Does not wait for it to listen.
  void start(const std::vector<std::string>& extraArgs = {});
  // Waits until the port accepts connections.
  bool waitListening(double seconds = 10);
  // True once the log holds a line whose text contains `needle`.
  bool waitForLog(const std::string& needle, double seconds = 10);
  bool logContains(const std::string& needle) const;

  const TempDir& dir() const { return _dir; }
  int port() const { return _port; }
  std::string configPath() const { return _dir.file("norvd.conf"); }
  std::string logPath() const { return _dir.file("hnorvd.log"); }
  std::string pidPath() const { return _dir.file("hnorvd.pid"); }
  std::string log() const;
  ChildProcess& process() { return *_child; }

  static std::string binary();
  static std::string exampleTopology();

 private:
  TempDir _dir;
  int _port;
  std::unique_ptr<ChildProcess> _child;
};

}  // namespace norvtest

#endif
