/*
 * Starts hnorvd as a child process, with its configuration written into the temporary directory.
 * It then polls for up to 10 seconds until the port accepts a connection or the child exits,
 * checking for a stop signal each time. On failure the log text decides between PortTaken and a
 * general error. Destruction sends SIGTERM and waits.
 */
#include "benchutil/DaemonProcess.h"

#include <signal.h>

#include <vector>

#include "benchutil/Loopback.h"
#include "benchutil/StopSignals.h"

namespace norvbench {

std::string tail(const std::string& text, size_t n) {
  return text.size() <= n ? text : "..." + text.substr(text.size() - n);
}

DaemonProcess::DaemonProcess(const std::string& binary, const norvtest::TempDir& dir, int port,
                             const std::string& config, const std::string& logLevel)
    : _dir(dir), _port(port) {
  const std::string configPath = dir.write("norvd.conf", config);
  _child.reset(new norvtest::ChildProcess(
      binary,
      {"--daemon", "n", "--config", configPath, "--log", logPath(), "--loglevel", logLevel},
      dir.path(), "hnorvd"));
  const bool listening = norvtest::waitUntil(
      10, [this] { checkStop(); return acceptsConnections(_port) || !_child->running(); });
  if (!listening || !_child->running()) {
    const std::string text = log();
    // Only a daemon that has already exited with a bind complaint counts as PortTaken, which
    // retryOnPortTaken retries.
    if (!_child->running() && text.find("already in use") != std::string::npos)
      throw PortTaken("hnorvd: port " + std::to_string(_port) + " taken");
    throw std::runtime_error("hnorvd did not listen on 127.0.0.1:" + std::to_string(_port) +
                             "\n" + _child->err() + tail(text));
  }
}

DaemonProcess::~DaemonProcess() {
  _child->signal(SIGTERM);
  _child->wait(10);
}

}  // namespace norvbench
