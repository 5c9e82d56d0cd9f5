/*
 * Waits on one thread for a fixed set of signals and turns each into a daemon action. run() builds
 * the set once and loops on sigwait, handing every signal to handleSignal. The user signals run
 * the debug command without a client, hang-up reloads the configuration file, and the terminating
 * signals are stored under terminate_signal.
 */
#include "hnorvd/FESignalMonitor.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/GDSIds.h"
#include "common/Log.h"
#include "common/NORVCmdReply.h"
#include "common/Norv_Properties.h"
#include "hnorvd/FECmd_debug.h"

namespace {

const int kWatchedSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGHUP};

// The debug switch as a client would send it, run here without a
// connection; its reply has nobody to go to.
void switchDebug(const char* option) {
  // Runs with a null socket, since no client waits for it; any reply is dropped.
  GDSDatastream request;
  request.push_back(new GDSVariable(NORVD_CMD_DEBUG, option));
  FECmd_debug(request, Ptr<GDSSocket>()).execute();
}

}  // namespace

FESignalMonitor::FESignalMonitor() { setName("SignalMon"); }

FESignalMonitor::~FESignalMonitor() { stop(THREAD_JOIN | THREAD_CANCEL); }

void FESignalMonitor::handleSignal(int sig) {
  Norv_Properties& config = norvProperties();
  switch (sig) {
    case SIGUSR1:
      switchDebug("1");
      break;
    case SIGUSR2:
      switchDebug("0");
      break;
    case SIGHUP: {
      const std::string path = config.get("norvd_conf");
      Log::get() << LogLevel(LOG_NOTICE) << "reading config file " << path << endlog;
      // A failed load is only logged, and waiting for signals goes on.
      try {
        config.load(path);
      } catch (const std::exception& e) {
        Log::get() << LogLevel(LOG_CRIT) << "reading config file " << path << ": "
                   << e.what() << endlog;
      }
      break;
    }
    case SIGINT:
    case SIGQUIT:
    case SIGTERM:
      config.setInt("terminate_signal", sig);
      break;
    default:
      break;
  }
}

int FESignalMonitor::run() {
  Log log(nullptr, 1);
  log.makeCurrent();
  log << LogThreadName(getName().empty() ? "SignalMon" : getName());
  log << LogLevel(LOG_INFO) << "FESignalMonitor started" << endlog;

  sigset_t watched;
  sigemptyset(&watched);
  for (int sig : kWatchedSignals) sigaddset(&watched, sig);
  // Deferred cancellation lets stop(THREAD_CANCEL) end the thread while it blocks in sigwait,
  // where the state check below cannot be reached.
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);

  for (;;) {
    if (getState() == 3) {
      log << LogLevel(LOG_INFO) << "FESignalMonitor stopping" << endlog;
      return 0;
    }
    int sig = 0;
    int rc = sigwait(&watched, &sig);
    if (rc != 0) {
      log << LogLevel(LOG_ALERT) << "FESignalMonitor: sigwait failed, rc=" << std::strerror(rc)
          << endlog;
      std::abort();
    }
    handleSignal(sig);
  }
}
