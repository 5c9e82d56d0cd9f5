/*
 * Runs one daemon per test from the built binary. The constructor picks a free local port and
 * writes a configuration naming the example topology, that port and a 1 s receive time-out.
 * start() launches the daemon in the foreground inside the test's temporary directory, and
 * waitListening() polls until the port accepts a connection. Each log call re-reads the whole log
 * file, so waitForLog() simply polls logContains().
 */
#include "e2e/HnorvdProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace norvtest {

std::string HnorvdProcess::binary() { return HNORVD_BINARY; }
std::string HnorvdProcess::exampleTopology() {
  return std::string(NORV_SOURCE_DIR) + "/examples/norv_topology.config";
}

HnorvdProcess::HnorvdProcess() : _port(freeTcpPort()) { writeConfig(); }

void HnorvdProcess::writeConfig(const std::string& extra) {
  // Rewrites the whole file on every call, so a later `extra` replaces any earlier one. It must
  // run before start() for the daemon to read it.
  _dir.write("norvd.conf", "norvd_conf_version = 1.0\n"
                           "norv_topology_config = " + exampleTopology() + "\n"
                           "hnorvd_port = " + std::to_string(_port) + "\n"
                           "norvd_receive_timeout = 1\n" + extra);
}

void HnorvdProcess::start(const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args = {"--daemon", "n", "--config", configPath(), "--log", logPath()};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  _child.reset(new ChildProcess(binary(), args, _dir.path(), "hnorvd"));
}

bool HnorvdProcess::waitListening(double seconds) {
  // Each try opens a fresh socket and closes it whether or not the connect succeeded, so no
  // descriptors pile up while polling.
  return waitUntil(seconds, [this] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(_port));
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
  });
}

std::string HnorvdProcess::log() const { return readFile(logPath()); }

bool HnorvdProcess::logContains(const std::string& needle) const {
  return log().find(needle) != std::string::npos;
}

bool HnorvdProcess::waitForLog(const std::string& needle, double seconds) {
  return waitUntil(seconds, [&] { return logContains(needle); });
}

}  // namespace norvtest
