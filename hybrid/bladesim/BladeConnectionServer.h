#ifndef NORV_BLADESIM_BLADECONNECTIONSERVER_H
#define NORV_BLADESIM_BLADECONNECTIONSERVER_H

#include "common/GDSSocketConnectionServer.h"

class BladeSimulator;

// Serves one connection from hnorvd: reads its requests one after another,
// applies the connection faults chosen on the command line, runs each
// request's handler and sends its reply. Created by BladeSocketMonitor, one
// per connection; everything it uses belongs to its own thread.
class BladeConnectionServer : public GDSSocketConnectionServer {
 public:
  BladeConnectionServer(BladeSimulator& sim, const Ptr<GDSSocketConnection>& connection,
                        const Ptr<GDSSocketConnectionServerList>& list);

  void serve() override;

 private:
  // Sleeps `ms` in short steps; false when a stop was requested meanwhile.
  bool pause(int ms);

  // Constant after construction.
  BladeSimulator& _sim;
};

#endif
