#include "common/GDSSocketMonitor.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/Log.h"
#include "common/MonotonicClock.h"
#include "common/NorvAssert.h"
#include "common/Norv_Properties.h"
#include "common/RateLimitedLog.h"

namespace {

void sleepMs(int ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Accept failures that come from resources running out: accept fails at
// once on every pass until something is freed.
bool isExhaustion(int err) {
  return err == ENOMEM || err == ENFILE || err == EMFILE || err == ENOBUFS;
}

}  // namespace

GDSSocketMonitor::GDSSocketMonitor(const Ptr<GDSSocketServer>& server)
    : _list(new GDSSocketConnectionServerList), _server(server) {
  NORV_ASSERT_TEXT(!server.isNull(), "_ptr != 0");
}

GDSSocketMonitor::~GDSSocketMonitor() {
  // run() uses this object's members: wait for it before they go.
  stop(THREAD_JOIN);
}

int GDSSocketMonitor::maxConnections() {
  const int configured = norvProperties().getInt(kMaxConnectionsKey);
  return configured > 0 ? configured : 0;
}

void GDSSocketMonitor::pause(int ms) {
  // In short steps, so a stop request is still seen promptly.
  while (ms > 0 && getState() != kStopRequested) {
    const int step = std::min(ms, 100);
    sleepMs(step);
    ms -= step;
  }
}

int GDSSocketMonitor::run() {
  Log log(nullptr, 1);
  log.makeCurrent();
  log << LogThreadName(getName().empty() ? "SocketMon" : getName());
  log << LogLevel(LOG_DEBUG) << "GDSSocketMonitor(" << _server->fdString()
      << ") started" << endlog;

  RateLimitedLog exhaustionLog(LOG_ERR, kReportIntervalSeconds);
  RateLimitedLog refusedLog(LOG_WARNING, kReportIntervalSeconds);
  int backoffMs = 0;
  bool failed = false;
  while (getState() != kStopRequested && !failed) {
    Ptr<GDSSocketConnection> connection;
    try {
      if (_server->waitReadable(kAcceptPollSeconds)) _server->accept(connection);
      backoffMs = 0;
    } catch (const GDSSocket::Error& e) {
      const int err = e.getErrno();
      if (isExhaustion(err)) {
        // The pending connection keeps the socket readable: without a pause
        // this loop would spin and flood the log until something is freed.
        exhaustionLog.write(std::string("GDSSocketMonitor accept: ") + e.what());
        backoffMs = std::min(std::max(2 * backoffMs, kMinBackoffMs), kMaxBackoffMs);
        reap();
        pause(backoffMs);
        continue;
      }
      switch (err) {
        case EINTR:
        case ECONNABORTED:
          Log::get() << LogLevel(LOG_ERR) << "GDSSocketMonitor accept: "
                     << e.what() << endlog;
          break;
        case EINVAL:  // the listening socket was shut down
          failed = true;
          break;
        default:
          Log::get() << LogLevel(LOG_ERR) << "GDSSocketMonitor accept: "
                     << e.what() << endlog;
          failed = true;
          break;
      }
    }
    if (!connection.isNull()) {
      // Finished servers go first: their threads and descriptors are what a
      // new one may be short of.
      reapIfDue();
      serveConnection(connection, refusedLog);
      reapIfDue();
    } else {
      reap();
    }
  }

  log << LogLevel(LOG_DEBUG) << "GDSSocketMonitor stopping" << endlog;
  _list->stopServers();
  _server = nullptr;
  log << LogLevel(LOG_DEBUG) << "GDSSocketMonitor stopped" << endlog;
  return 0;
}

void GDSSocketMonitor::reap() {
  _list->reap();
  _lastReapMs = monotonicMs();
}

void GDSSocketMonitor::reapIfDue() {
  if (monotonicMs() - _lastReapMs >= kReapIntervalMs) reap();
}

void GDSSocketMonitor::serveConnection(Ptr<GDSSocketConnection>& connection,
                                       RateLimitedLog& refusedLog) {
  const int limit = maxConnections();
  // Finished servers still listed must not count against the limit.
  if (limit > 0 && _list->size() >= static_cast<size_t>(limit)) reap();
  if (limit > 0 && _list->size() >= static_cast<size_t>(limit)) {
    refusedLog.write("GDSSocketMonitor: " + std::to_string(limit) +
                     " client connections already, closing the connection from " +
                     connection->peerAddressPort());
    connection->shutdown();
    return;
  }
  Ptr<GDSSocketConnectionServer> server = createConnectionServer(connection, _list);
  if (!_list->add(server)) return;
  int rc = 0;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    rc = server->tryStart();
    if (rc != EAGAIN) break;
    reap();
    // The reap drops every idle server, this unstarted one too. Unlisted, it
    // would be destroyed by this function's end while the thread a later
    // attempt starts still runs in it.
    if (!_list->add(server)) {
      connection->shutdown();
      return;
    }
    pause(kStartRetryMs);
  }
  if (rc == 0) return;
  Log::get() << LogLevel(LOG_ERR)
             << "GDSSocketMonitor: cannot start a thread for the connection from "
             << connection->peerAddressPort() << ": " << std::strerror(rc)
             << "; closing it" << endlog;
  // Never started, the server is idle: the next reap drops it, and with it
  // the connection.
  connection->shutdown();
}
