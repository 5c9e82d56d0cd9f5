#include "bladesim/StopSignals.h"

#include <pthread.h>
#include <signal.h>

namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

// The stop signals not ignored at start. Linux keeps a blocked signal
// pending even when it is ignored, so sigwait would take an ignored one:
// it must not be waited for at all. Written before any thread exists.
sigset_t gWaited;

}  // namespace

void blockAllSignals() {
  sigemptyset(&gWaited);
  for (int sig : kStopSignals) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&gWaited, sig);
  }
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

int waitForStopSignal() {
  for (;;) {
    int sig = 0;
    if (sigwait(&gWaited, &sig) == 0) return sig;
  }
}
