#ifndef NORV_TESTS_PEERS_ECHOSERVICE_H
#define NORV_TESTS_PEERS_ECHOSERVICE_H

#include <functional>
#include <string>

#include "common/GDSDatastream.h"
#include "common/GDSSocketConnectionServer.h"
#include "common/GDSSocketMonitor.h"
#include "common/GDSSocketServer.h"
#include "common/Ptr.h"

namespace norvtest {

// The answer to one request; an empty datastream means "send nothing".
// Called on the serving connection's thread.
using AnswerFn = std::function<GDSDatastream(const GDSDatastream& request)>;

// Answers every datastream of its client with answer(request), or with the
// request itself when no function is given.
class EchoConnectionServer : public GDSSocketConnectionServer {
 public:
  EchoConnectionServer(const Ptr<GDSSocketConnection>& connection,
                       const Ptr<GDSSocketConnectionServerList>& list,
                       AnswerFn answer);
  void serve() override;

 private:
  AnswerFn _answer;  // constant after construction
};

class EchoMonitor : public GDSSocketMonitor {
 public:
  EchoMonitor(const Ptr<GDSSocketServer>& server, AnswerFn answer);
  Ptr<GDSSocketConnectionServer> createConnectionServer(
      Ptr<GDSSocketConnection>& connection,
      Ptr<GDSSocketConnectionServerList>& list) override;

 private:
  AnswerFn _answer;
};

// A complete server on 127.0.0.1 (or another address) with a port chosen by
// the system: a listening socket and a running EchoMonitor. The destructor
// shuts the listening socket down and joins the monitor, which stops every
// connection server. Used by the thread that made it.
class EchoService {
 public:
  explicit EchoService(AnswerFn answer = nullptr);
  // The same on another loopback address (a blade's management address,
  // say) and, when `port` is not 0, that port; throws GDSSocket::Error when
  // it cannot be bound.
  EchoService(AnswerFn answer, const std::string& address, int port = 0);
  ~EchoService();
  EchoService(const EchoService&) = delete;
  EchoService& operator=(const EchoService&) = delete;

  int port() const { return _port; }
  EchoMonitor& monitor() { return *_monitor; }
  const Ptr<GDSSocketConnectionServerList>& servers() const {
    return _monitor->getServerList();
  }
  // Shuts the listening socket down and joins the monitor (idempotent).
  void stop();

 private:
  Ptr<GDSSocketServer> _listener;
  int _port;
  EchoMonitor* _monitor;
};

}  // namespace norvtest

#endif
