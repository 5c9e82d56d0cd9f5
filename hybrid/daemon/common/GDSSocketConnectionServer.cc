/*
 * Runs one client's connection on a thread of its own. run() installs a thread-local log named
 * after the thread and brackets the subclass's serve() with start and stop lines.
 * receiveDatastream() gives serve() a receive loop that wakes on each time-out to look for a stop
 * request. The destructor joins the thread, since run() reads the connection member.
 */
#include "common/GDSSocketConnectionServer.h"

#include <cerrno>

#include "common/GDSSocketConnectionServerList.h"
#include "common/Log.h"
#include "common/Norv_Properties.h"

GDSSocketConnectionServer::GDSSocketConnectionServer(
    const Ptr<GDSSocketConnection>& connection,
    const Ptr<GDSSocketConnectionServerList>& list)
    : _connection(connection), _list(list) {
  // A null connection would be dereferenced by run() and receiveDatastream().
  NORV_ASSERT_TEXT(!connection.isNull(), "_ptr != 0");
  setStackSize(kStackSize);
}

GDSSocketConnectionServer::~GDSSocketConnectionServer() {
  // run() uses this object's members: wait for it before they go.
  stop(THREAD_JOIN);
}

int GDSSocketConnectionServer::run() {
  Log log(nullptr, 1);
  log.makeCurrent();
  log << LogThreadName(getName().empty() ? "SocketSrv" : getName());
  const std::string fd = _connection->fdString();
  log << LogLevel(LOG_DEBUG) << "GDSSocketConnectionServer(" << fd
      << ") started" << endlog;
  serve();
  log << LogLevel(LOG_DEBUG) << "GDSSocketConnectionServer(" << fd
      << ") stopped" << endlog;
  return 0;
}

bool GDSSocketConnectionServer::receiveDatastream(GDSDatastream& ds) {
  // Read once per call, so a changed setting applies from the next call on.
  const int timeout = norvProperties().getInt("norvd_receive_timeout");
  while (getState() != kStopRequested) {
    try {
      _connection->recvDatastream(ds, timeout);
      // A stop requested while the receive was in progress makes the call give false, and the
      // datastream just received is not handed to serve().
      return getState() != kStopRequested;
    } catch (const GDSSocket::Error& e) {
      switch (e.getErrno()) {
        case EINTR:
        case ETIMEDOUT:
          continue;  // the time-out only serves to look at the state
        case EBADF:
        case ESPIPE:
        case EPIPE:
        case ECONNRESET:
          return false;
        default:
          Log::get() << LogLevel(LOG_ERR)
                     << "GDSSocketConnectionServer::receiveDatastream: "
                     << e.what() << ", errno=" << e.getErrno() << endlog;
          return false;
      }
    }
  }
  return false;
}
