#ifndef NORV_COMMON_GDSSOCKETMONITOR_H
#define NORV_COMMON_GDSSOCKETMONITOR_H

#include "common/GDSSocketConnection.h"
#include "common/GDSSocketConnectionServer.h"
#include "common/GDSSocketConnectionServerList.h"
#include "common/GDSSocketServer.h"
#include "common/Ptr.h"
#include "common/Thread.h"

class RateLimitedLog;

// The accepting thread of a server process: accepts clients on the listening
// socket, starts one connection server per client (made by the subclass),
// reaps finished ones, and stops them all before it returns. A stop request
// is seen within kAcceptPollSeconds; shutting the listening socket down ends
// it at once. Owned by the process's main thread, which starts and joins it.
//
// Running out of resources never wedges it: accept failures for want of
// descriptors or buffers back off (and their log line is rate-limited), a
// connection thread that cannot be created is retried a bounded number of
// times and then its connection is closed, and the optional configuration
// key "max_client_connections" caps the clients served at once (beyond it a
// connection is accepted and closed at once).
class GDSSocketMonitor : public Thread {
 public:
  static constexpr int kAcceptPollSeconds = 5;
  static constexpr const char* kMaxConnectionsKey = "max_client_connections";
  static constexpr int kMinBackoffMs = 10;
  static constexpr int kMaxBackoffMs = 500;
  static constexpr int kStartAttempts = 10;
  static constexpr int kStartRetryMs = 20;
  // While clients keep arriving, the registry is reaped at most this often:
  // a reap looks at every listed connection, so reaping on every accept
  // would make connecting n clients cost n squared.
  static constexpr int kReapIntervalMs = 200;
  // At most one line per interval for each repeating condition.
  static constexpr int kReportIntervalSeconds = 10;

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
  // The "max_client_connections" setting; 0 for no limit.
  static int maxConnections();
  // The registry's reap(), now or only when kReapIntervalMs have passed
  // since the last one.
  void reap();
  void reapIfDue();
  // Sleeps about `ms`, returning early on a stop request.
  void pause(int ms);
  // Starts a connection server for a new client, or closes the connection.
  void serveConnection(Ptr<GDSSocketConnection>& connection, RateLimitedLog& refusedLog);

  // Constant after construction.
  Ptr<GDSSocketConnectionServerList> _list;
  // Monitor thread only.
  int64_t _lastReapMs = 0;
  // Set at construction, dropped by run() on its way out (monitor thread).
  Ptr<GDSSocketServer> _server;
};

#endif
