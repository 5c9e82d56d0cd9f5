#ifndef NORV_HNORVD_FESOCKETMONITOR_H
#define NORV_HNORVD_FESOCKETMONITOR_H

#include "common/GDSSocketMonitor.h"

// The daemon's accepting thread: serves every accepted client with an
// FESocketConnectionServer. Owned by main, which starts it and, at shutdown,
// shuts the listening socket down and joins it.
class FESocketMonitor : public GDSSocketMonitor {
 public:
  using GDSSocketMonitor::GDSSocketMonitor;

  Ptr<GDSSocketConnectionServer> createConnectionServer(
      Ptr<GDSSocketConnection>& connection,
      Ptr<GDSSocketConnectionServerList>& list) override;
};

#endif
