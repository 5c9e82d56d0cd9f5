#ifndef NORV_BENCH_BENCHUTIL_DAEMONPROCESS_H
#define NORV_BENCH_BENCHUTIL_DAEMONPROCESS_H

#include <sys/types.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace norvbench {

// The daemon could not listen: its port was free when chosen, but another
// program took it since.
struct PortTaken : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The last `n` bytes of a text, for failure messages.
std::string tail(const std::string& text, size_t n = 2000);

// A real hnorvd in the foreground, with its configuration file and log in a
// benchmark's temporary directory, listening on 127.0.0.1:port. The
// constructor returns once the port accepts connections (throws PortTaken,
// Interrupted or std::runtime_error with the daemon's log otherwise). Stopped
// on destruction: SIGTERM first, so that it ends its connections as it
// would in service, then killed if it has not ended within 10 seconds. Used
// by one thread.
class DaemonProcess {
 public:
  // `config` is the configuration file's text; it must name `port` as
  // hnorvd_port. `dir` must outlive the daemon.
  DaemonProcess(const std::string& binary, const norvtest::TempDir& dir, int port,
                const std::string& config, const std::string& logLevel = "normal");
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  int port() const { return _port; }
  pid_t pid() const { return _child->pid(); }
  std::string logPath() const { return _dir.file("hnorvd.log"); }
  std::string log() const { return norvtest::readFile(logPath()); }
  bool running() { return _child->running(); }

 private:
  const norvtest::TempDir& _dir;
  const int _port;
  std::unique_ptr<norvtest::ChildProcess> _child;
};

// make() again while it throws PortTaken, a few times: ports are chosen
// free but can be taken before the daemon binds them.
template <class F>
auto retryOnPortTaken(F make) -> decltype(make()) {
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    try {
      return make();
    } catch (const PortTaken&) {
      if (attempt == kAttempts) throw;
    }
  }
}

}  // namespace norvbench

#endif
