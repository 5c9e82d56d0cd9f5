/*
 * Serves one accepted connection: reads one datastream at a time, applies the simulator's fault
 * options, dispatches by the request's first GDS ID through the command table, and sends the
 * returned reply unless the handler answered on its own. One BladeConnectionState lives across all
 * requests of the connection, so client identity and working directory carry from xfer to exec. A
 * socket error ends the loop and is logged only at debug level; the socket is shut down on every
 * exit path.
 */
#include "bladesim/BladeConnectionServer.h"

#include <time.h>

#include <algorithm>

#include "bladesim/BladeCommandTable.h"
#include "bladesim/BladeRequest.h"
#include "bladesim/BladeSimulator.h"
#include "common/GDSIds.h"
#include "common/GDSSocketConnection.h"
#include "common/Log.h"
#include "common/NORVCmd_unknown.h"

namespace {

std::string requestName(uint16_t id) {
  const BladeCommand* c = findBladeCommand(id);
  return c != nullptr ? c->name : gdsIdName(id);
}

}  // namespace

BladeConnectionServer::BladeConnectionServer(BladeSimulator& sim,
                                             const Ptr<GDSSocketConnection>& connection,
                                             const Ptr<GDSSocketConnectionServerList>& list)
    : GDSSocketConnectionServer(connection, list), _sim(sim) {}

// Sleeps in steps of at most 50 ms, checking for a stop between steps; 120 ms runs as 50, 50 and
// 20. Returns false when a stop was requested, and serve then leaves its loop.
bool BladeConnectionServer::pause(int ms) {
  while (ms > 0) {
    if (getState() == kStopRequested) return false;
    const int step = std::min(ms, 50);
    struct timespec ts = {0, static_cast<long>(step) * 1000000L};
    nanosleep(&ts, nullptr);
    ms -= step;
  }
  return getState() != kStopRequested;
}

void BladeConnectionServer::serve() {
  const Ptr<GDSSocket> socket(getConnection());
  const std::string peer = socket->peerAddressPort();
  const BladeFaults& faults = _sim.options().faults;
  if (faults.closeConnections) {
    Log::get() << LogLevel(LOG_NOTICE) << "connection from " << peer
               << " closed at once (--close-connections)" << endlog;
    socket->shutdown();
    return;
  }
  BladeConnectionState state;
  try {
    GDSDatastream request;
    // A false result ends the loop normally, with the socket shut down below.
    while (receiveDatastream(request)) {
      const uint16_t id = request.front()->getId();
      // --close-on ends the connection before any answer, leaving the request unanswered.
      if (faults.closeOn.count(id) != 0) {
        Log::get() << LogLevel(LOG_NOTICE) << requestName(id) << " from " << peer
                   << ": closing the connection (--close-on)" << endlog;
        break;
      }
      if (faults.noAnswer.count(id) != 0) {
        Log::get() << LogLevel(LOG_NOTICE) << requestName(id) << " from " << peer
                   << ": left unanswered (--no-answer)" << endlog;
        // Cleared here as at the loop's end, so the next receive starts from an empty datastream.
        request.clear();
        continue;
      }
      if (faults.delayMs > 0 && !pause(faults.delayMs)) break;

      const Ptr<NORVCmd> command(new NORVCmd(request, socket));
      NORVCmdReplyPtr reply;
      if (const BladeCommand* c = findBladeCommand(id)) {
        BladeRequest r{command, _sim, state};
        // The handler gets this connection's shared state along with the request.
        reply = c->handler(r);
      } else {
        // Logs the request and answers that no such command exists.
        reply = Ptr<NORVCmd>(new NORVCmd_unknown(request, socket))->execute();
      }
      // A null reply: the handler has answered on its own.
      if (!reply.isNull()) reply->socket->sendDatastream(reply->datastream, true);
      request.clear();
    }
  } catch (const GDSSocket::Error& e) {
    Log::get() << LogLevel(LOG_DEBUG) << "connection from " << peer << ": " << e.what()
               << endlog;
  }
  socket->shutdown();
}
