#ifndef NORV_HNORVD_FESOCKETCONNECTIONSERVER_H
#define NORV_HNORVD_FESOCKETCONNECTIONSERVER_H

#include <cstdint>
#include <map>
#include <string>

#include "common/GDSSocketClient.h"
#include "common/GDSSocketConnectionServer.h"

// Serves one client of the daemon: reads its requests one after another,
// runs the command each names and sends the reply back; when the client goes
// away it cleans up after it. Created by FESocketMonitor, one per
// connection. Every member below belongs to the server's own thread: the
// commands that read or write them run on that thread and find this object
// through Thread::current(), so no lock guards them.
class FESocketConnectionServer : public GDSSocketConnectionServer {
 public:
  FESocketConnectionServer(const Ptr<GDSSocketConnection>& connection,
                           const Ptr<GDSSocketConnectionServerList>& list);
  ~FESocketConnectionServer() override;

  void serve() override;

  // The connection server the calling thread runs, or null when the caller
  // is not a connection-serving thread of the daemon.
  static FESocketConnectionServer* current();

  // The client's identity, recorded by its init; zeros/empty until then.
  int64_t hePid = 0;
  uint32_t heDeid = 0;
  std::string userName;
  // Connections to anorvd opened for this client, one per AE identifier and
  // reused by its later commands.
  std::map<uint32_t, Ptr<GDSSocketClient>> anorvdClients;

  // The cached connection to the blade daemon serving `aeDeid`, opened and
  // cached on first use; null with errno set when it cannot be opened.
  Ptr<GDSSocketClient> getAnorvdClient(uint32_t aeDeid);

 private:
  // What an orderly exit of the client would have done.
  void cleanUp();
};

#endif
