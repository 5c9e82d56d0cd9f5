#include "hnorvd/FESocketConnectionServer.h"

#include <exception>

#include "common/GDSSocketConnection.h"
#include "common/Log.h"
#include "common/NORVCmdReply.h"
#include "hnorvd/FECmdBuilder.h"

FESocketConnectionServer::FESocketConnectionServer(
    const Ptr<GDSSocketConnection>& connection,
    const Ptr<GDSSocketConnectionServerList>& list)
    : GDSSocketConnectionServer(connection, list) {}

FESocketConnectionServer::~FESocketConnectionServer() { anorvdClients.clear(); }

FESocketConnectionServer* FESocketConnectionServer::current() {
  return dynamic_cast<FESocketConnectionServer*>(Thread::current());
}

void FESocketConnectionServer::serve() {
  FECmdBuilder builder;
  GDSDatastream request;
  Ptr<GDSSocket> socket(getConnection());
  try {
    for (;;) {
      request.clear();
      if (!receiveDatastream(request)) break;
      Ptr<NORVCmdBase> command = builder.build(request, socket);
      NORVCmdReplyPtr reply = command->execute();
      // A null reply: the command has answered on its own.
      if (!reply.isNull()) reply->socket->sendDatastream(reply->datastream, true);
    }
  } catch (const std::exception& e) {
    Log::get() << LogLevel(LOG_DEBUG) << "SocketConnectionServer: " << e.what() << endlog;
  }
  cleanUp();
  // The descriptor is closed only when the registry reaps this server, up
  // to a monitor pass later; a client that sent quit or exit must see its
  // connection end as soon as the reply is out.
  getConnection()->shutdown();
}

void FESocketConnectionServer::cleanUp() {
  // A daemon shutdown asks this thread to stop, before or while the
  // clean-up runs; the clean-up's own waits must not be cut short by that
  // request, or the client's processes would outlive it.
  ignoreStopRequests();
  int32_t stopRequested = 3;
  _state.compare_exchange_strong(stopRequested, 2, std::memory_order_relaxed);
  anorvdClients.clear();
}
