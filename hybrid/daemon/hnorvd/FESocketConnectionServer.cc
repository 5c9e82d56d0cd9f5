#include "hnorvd/FESocketConnectionServer.h"

#include <cerrno>
#include <exception>

#include "common/GDSIds.h"
#include "common/GDSSocketConnection.h"
#include "common/Log.h"
#include "common/NORVCmdReply.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"
#include "hnorvd/DaemonTopology.h"
#include "hnorvd/FECmdBuilder.h"
#include "hnorvd/HeProcessTable.h"
#include "topology/Norv_Topology_Mgr.h"

FESocketConnectionServer::FESocketConnectionServer(
    const Ptr<GDSSocketConnection>& connection,
    const Ptr<GDSSocketConnectionServerList>& list)
    : GDSSocketConnectionServer(connection, list) {}

FESocketConnectionServer::~FESocketConnectionServer() { anorvdClients.clear(); }

FESocketConnectionServer* FESocketConnectionServer::current() {
  return dynamic_cast<FESocketConnectionServer*>(Thread::current());
}

Ptr<GDSSocketClient> FESocketConnectionServer::getAnorvdClient(uint32_t aeDeid) {
  auto cached = anorvdClients.find(aeDeid);
  if (cached != anorvdClients.end() && cached->second != nullptr) return cached->second;
  Norv_Topology_Mgr* mgr = daemonTopology();
  if (mgr == nullptr) {
    errno = NORVD_ERR_INVALID_ARG;
    return Ptr<GDSSocketClient>();
  }
  Ptr<GDSSocketClient> client = mgr->connect_anorvd(aeDeid);
  if (client != nullptr) anorvdClients[aeDeid] = client;
  return client;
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
  if (hePid == 0 || heDeid == 0) return;  // never registered

  Log::get() << LogLevel(LOG_DEBUG) << "HE Client terminated, he_deid=" << deidString(heDeid)
             << ", he_pid=" << hePid << ": calling norvd_he_app_exit()" << endlog;
  {
    MutexGuard tableGuard(&heProcessTable.mutex);
    if (heProcessTable.findHeProcess(heDeid, hePid) == nullptr) return;  // it sent exit
  }
  // What the client's own exit request would have been.
  GDSDatastream request;
  request.push_back(new GDSVariable(NORVD_CMD_EXIT, nullptr));
  request.push_back(new GDSVariable(NORVD_HE_PID, toString(static_cast<long>(hePid)).c_str()));
  request.push_back(new GDSVariable(NORVD_HE_DEID, toString(heDeid).c_str()));
  request.push_back(new GDSVariable(NORVD_USERNAME, userName.c_str()));
  FECmdBuilder builder;
  Ptr<GDSSocket> socket(getConnection());
  builder.build(request, socket)->execute();  // the client is gone: nobody to answer
}
