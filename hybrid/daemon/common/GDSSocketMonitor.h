#ifndef NORV_COMMON_GDSSOCKETMONITOR_H
#define NORV_COMMON_GDSSOCKETMONITOR_H

#include "common/GDSSocketConnection.h"
#include "common/GDSSocketConnectionServer.h"
#include "common/GDSSocketConnectionServerList.h"
#include "common/GDSSocketServer.h"
#include "common/Ptr.h"
#include "common/Thread.h"

// The accepting thread of a server process: accepts clients on the listening
// socket, starts one connection server per client (made by the subclass),
// reaps finished ones, and stops them all before it returns. A stop request
// is seen within kAcceptPollSeconds; shutting the listening socket down ends
// it at once. Owned by the process's main thread, which starts and joins it.
class GDSSocketMonitor : public Thread {
 public:
  static constexpr int kAcceptPollSeconds = 5;

  // `server` must not be null. Creates an empty registry.
  explicit GDSSocketMonitor(const Ptr<GDSSocketServer>& server);
  ~GDSSocketMonitor() override;

  int run() override;
  // A new, not yet started connection server for `connection`.
  virtual Ptr<GDSSocketConnectionServer> createConnectionServer(
      Ptr<GDSSocketConnection>& connection,
      Ptr<GDSSocketConnectionServerList>& list) = 0;

  const Ptr<GDSSocketConnectionServerList>& getServerList() const {
    return _list;
  }

 private:
  // Constant after construction.
  Ptr<GDSSocketConnectionServerList> _list;
  // Set at construction, dropped by run() on its way out (monitor thread).
  Ptr<GDSSocketServer> _server;
};

#endif
