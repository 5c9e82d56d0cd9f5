#ifndef NORV_BLADESIM_BLADESOCKETMONITOR_H
#define NORV_BLADESIM_BLADESOCKETMONITOR_H

#include "common/GDSSocketMonitor.h"

class BladeSimulator;

// The simulator's accepting thread: serves every connection with a
// BladeConnectionServer. Owned by the simulator, which starts it and, when
// stopping, shuts the listening socket down and joins it.
class BladeSocketMonitor : public GDSSocketMonitor {
 public:
  BladeSocketMonitor(BladeSimulator& sim, const Ptr<GDSSocketServer>& server);

  Ptr<GDSSocketConnectionServer> createConnectionServer(
      Ptr<GDSSocketConnection>& connection,
      Ptr<GDSSocketConnectionServerList>& list) override;

 private:
  BladeSimulator& _sim;  // constant after construction
};

#endif
