/*
 * Builds a loopback test server. EchoService binds a GDSSocketServer, reads back the port it got,
 * and starts an EchoMonitor thread. The monitor creates one EchoConnectionServer per accepted
 * connection, each with a copy of the answer function. A connection server loops over its client's
 * datastreams and sends back either the request itself or the answer's reply.
 */
#include "peers/EchoService.h"

#include <cstdlib>

namespace norvtest {

EchoConnectionServer::EchoConnectionServer(
    const Ptr<GDSSocketConnection>& connection,
    const Ptr<GDSSocketConnectionServerList>& list, AnswerFn answer)
    : GDSSocketConnectionServer(connection, list), _answer(std::move(answer)) {}

void EchoConnectionServer::serve() {
  GDSDatastream request;
  try {
    for (;;) {
      request.clear();
      // A false return means the client closed, which ends this connection's loop.
      if (!receiveDatastream(request)) return;
      if (!_answer) {
        getConnection()->sendDatastream(request, true);
        continue;
      }
      GDSDatastream reply = _answer(request);
      // An empty reply sends nothing, so the client's receive times out, as the silent listener
      // peer needs.
      if (!reply.empty()) getConnection()->sendDatastream(reply, true);
    }
  } catch (const GDSSocket::Error&) {
    // The client went away while being answered.
  }
}

EchoMonitor::EchoMonitor(const Ptr<GDSSocketServer>& server, AnswerFn answer)
    : GDSSocketMonitor(server), _answer(std::move(answer)) {}

Ptr<GDSSocketConnectionServer> EchoMonitor::createConnectionServer(
    Ptr<GDSSocketConnection>& connection,
    Ptr<GDSSocketConnectionServerList>& list) {
  return new EchoConnectionServer(connection, list, _answer);
}

EchoService::EchoService(AnswerFn answer) : EchoService(std::move(answer), "127.0.0.1") {}

// The members are set in this order: _port is read from the bound listener before the monitor
// starts. A port of 0 lets the system choose, and localPort reports the actual choice.
EchoService::EchoService(AnswerFn answer, const std::string& address, int port)
    : _listener(new GDSSocketServer(address.c_str(), port)),
      _port(std::atoi(_listener->localPort().c_str())),
      _monitor(new EchoMonitor(_listener, std::move(answer))) {
  _monitor->setJoinable(true);
  _monitor->start();
}

EchoService::~EchoService() {
  stop();
  delete _monitor;
}

// The listening socket is shut before the join, so no new connection is accepted while the monitor
// stops.
void EchoService::stop() {
  _listener->shutdown();
  _monitor->stop(Thread::THREAD_JOIN);
}

}  // namespace norvtest
