#include "common/GDSSocketMonitor.h"

#include <cerrno>

#include "common/Log.h"
#include "common/NorvAssert.h"

GDSSocketMonitor::GDSSocketMonitor(const Ptr<GDSSocketServer>& server)
    : _list(new GDSSocketConnectionServerList), _server(server) {
  NORV_ASSERT_TEXT(!server.isNull(), "_ptr != 0");
}

GDSSocketMonitor::~GDSSocketMonitor() {
  // run() uses this object's members: wait for it before they go.
  stop(THREAD_JOIN);
}

int GDSSocketMonitor::run() {
  Log log(nullptr, 1);
  log.makeCurrent();
  log << LogThreadName(getName().empty() ? "SocketMon" : getName());
  log << LogLevel(LOG_DEBUG) << "GDSSocketMonitor(" << _server->fdString()
      << ") started" << endlog;

  bool failed = false;
  while (getState() != kStopRequested && !failed) {
    Ptr<GDSSocketConnection> connection;
    try {
      if (_server->waitReadable(kAcceptPollSeconds)) _server->accept(connection);
    } catch (const GDSSocket::Error& e) {
      switch (e.getErrno()) {
        case EINTR:
        case ENOMEM:
        case ENFILE:
        case EMFILE:
        case ECONNABORTED:
        case ENOBUFS:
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
      Ptr<GDSSocketConnectionServer> server =
          createConnectionServer(connection, _list);
      connection = nullptr;
      if (_list->add(server)) server->start();
    }
    _list->reap();
  }

  log << LogLevel(LOG_DEBUG) << "GDSSocketMonitor stopping" << endlog;
  _list->stopServers();
  _server = nullptr;
  log << LogLevel(LOG_DEBUG) << "GDSSocketMonitor stopped" << endlog;
  return 0;
}
