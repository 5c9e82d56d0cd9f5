// hnorvd: the host-side daemon. Brings up the configuration, the log, the
// topology, the listening socket and its threads, then waits for a
// terminating signal and shuts everything down in order.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/GDSSocketServer.h"
#include "common/Log.h"
#include "common/Norv_Properties.h"
#include "common/NumberFormat.h"
#include "hnorvd/DaemonTopology.h"
#include "hnorvd/FESignalMonitor.h"
#include "hnorvd/FESocketMonitor.h"
#include "hnorvd/HnorvdOptions.h"
#include "hnorvd/PidFile.h"
#include "topology/Norv_Topology_Mgr.h"

namespace {

const char kProgram[] = "hnorvd";
const char kBanner[] = "$Name: Norvd SPI version: 2.0 Sep 16 2008 10:10:20 $";

// Process-exit state: removed and destroyed by the exit handlers (static
// destruction, in reverse order of these lines), whichever path ends the
// process: the pid file goes first, then the topology manager, whose blade
// monitor may take a moment to stop.
std::unique_ptr<Norv_Topology_Mgr> topologyMgr;
PidFile pidFile;

void waitForTerminateSignal() {
  Norv_Properties& config = norvProperties();
  int rotationCountdown = 60;
  bool rotationDisabled = false;
  while (config.getInt("terminate_signal") == 0) {
    sleep(5);
    if (rotationDisabled) continue;
    rotationCountdown -= 5;
    if (rotationCountdown < 0) {
      rotationDisabled = Log::logRotate() != 0;
      rotationCountdown = 60;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Norv_Properties& config = norvProperties();

  HnorvdOptions options;
  const int parsed = options.parse(std::vector<std::string>(argv + 1, argv + argc), std::cerr);
  if (parsed >= 0) return parsed;
  if (options.hnorvdPort) config.set("hnorvd_port", *options.hnorvdPort);
  if (options.anorvdPort) config.set("anorvd_port", *options.anorvdPort);
  if (options.configPath) config.set("norvd_conf", *options.configPath);

  // The main log; it exits with status 1 itself when the file cannot be
  // opened. Standard output and error then go to the log file too, so that
  // anything a library prints ends up there, also after each roll-over.
  auto* mainLog = new Log(kProgram, options.logPath.c_str());
  mainLog->makeCurrent();
  Log::setSyslogThreshold(LOG_CRIT);
  Log::setMask((1 << (options.logLevel + 1)) - 1);
  std::cout.flush();
  std::cerr.flush();
  Log::redirectStandardStreams();

  if (options.daemonMode) {
    if (::daemon(0, 1) != 0) {
      std::cerr << "daemon: " << std::strerror(errno) << std::endl;
      std::exit(1);
    }
    if (options.pidFile &&
        pidFile.write(*options.pidFile) == PidFile::Result::kHeldByOther) {
      // Another daemon runs with this pid file: starting would only fail to
      // bind its port, and its pid file must stay as it is.
      Log::get() << LogLevel(LOG_CRIT) << "pid file " << *options.pidFile
                 << " is held by another running " << kProgram << " (pid "
                 << static_cast<long>(pidFile.otherPid()) << "), not starting" << endlog;
      std::exit(1);
    }
  }

  Log::get() << LogLevel(LOG_CRIT) << LogThreadName(kProgram) << "hnorvd starting, pid: ["
             << static_cast<long>(getpid()) << "] " << kBanner << endlog;

  const std::string confPath = config.get("norvd_conf");
  try {
    config.load(confPath);
  } catch (const std::exception& e) {
    Log::get() << LogLevel(LOG_CRIT) << "reading " << confPath << " " << e.what() << endlog;
    std::exit(1);
  }
  config.set("norv_role", "HS");

  // From here on signals reach the process only through the signal
  // monitor's wait: every thread created later inherits the full mask.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);

  auto* signalMonitor = new FESignalMonitor;
  signalMonitor->setJoinable(true);
  signalMonitor->start();

  topologyMgr.reset(new Norv_Topology_Mgr(config.get("norv_topology_config").c_str()));
  setDaemonTopology(topologyMgr.get());
  // Joinable: the manager's destructor joins it at exit.
  topologyMgr->monitor.setJoinable(true);
  topologyMgr->monitor.setName("BladeMon");
  topologyMgr->monitor.mgr = topologyMgr.get();
  topologyMgr->monitor.start();

  const int port = readSigned32(config.get("hnorvd_port").c_str(), 10);
  Ptr<GDSSocketServer> server;
  try {
    server = new GDSSocketServer(options.serverIp.empty() ? nullptr : options.serverIp.c_str(),
                                 port);
  } catch (const GDSSocket::Error& e) {
    if (e.getErrno() == EADDRINUSE)
      Log::get() << LogLevel(LOG_CRIT) << "port " << port
                 << " is already in use, there may be another " << kProgram << " running"
                 << endlog;
    else
      Log::get() << LogLevel(LOG_CRIT) << kProgram << " socket error: " << e.what() << endlog;
    std::exit(1);
  }
  Log::get() << LogLevel(LOG_INFO) << "Listening for client connections on port " << port
             << endlog;

  auto* socketMonitor = new FESocketMonitor(server);
  socketMonitor->setJoinable(true);
  socketMonitor->start();

  waitForTerminateSignal();

  Log::get() << LogLevel(LOG_NOTICE) << "Terminating due to signal "
             << config.getInt("terminate_signal") << ", please wait..." << endlog;
  // Shutting the listening socket down ends the accept loop, which then
  // stops every connection server (each cleans up after its client).
  server->shutdown();
  socketMonitor->stop(Thread::THREAD_JOIN);
  delete socketMonitor;
  server = nullptr;
  signalMonitor->stop(Thread::THREAD_JOIN | Thread::THREAD_CANCEL);
  delete signalMonitor;
  delete mainLog;
  std::exit(0);
}
