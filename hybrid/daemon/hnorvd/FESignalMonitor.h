#ifndef NORV_HNORVD_FESIGNALMONITOR_H
#define NORV_HNORVD_FESIGNALMONITOR_H

#include "common/Thread.h"

// The only thread that takes signals: every other thread blocks them all, and
// this one waits for them synchronously and turns each into an action
// (terminate request, configuration reload, debug switch). Owned by main;
// stopped with stop(THREAD_JOIN | THREAD_CANCEL), since its wait is a
// cancellation point.
class FESignalMonitor : public Thread {
 public:
  FESignalMonitor();
  ~FESignalMonitor() override;

  int run() override;

  // The action for one signal; run() calls it for every signal it takes.
  static void handleSignal(int sig);
};

#endif
