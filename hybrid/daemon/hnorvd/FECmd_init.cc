/*
 * Registers a client. The protocol version must be compatible, the user name, pid and de_id must
 * be present, and the de_id must name a Kalvex core. Under the table lock, a new HeProcess record
 * is added with its debug and keep-cwd flags. A running slot is added for the client itself, and
 * the record lock is kept until the command returns. Tracing is turned on for this client alone
 * when asked. The pid, de_id and user are stored on the connection server, where exec and exit
 * read them back. The reply carries this daemon's version and one AE de_id for each element the
 * core can see.
 */
#include "hnorvd/FECmd_init.h"

#include <syslog.h>

#include <cctype>
#include <cstdlib>
#include <optional>

#include "common/GDSIds.h"
#include "common/Log.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/DaemonTopology.h"
#include "hnorvd/FECmd_debug.h"
#include "hnorvd/FESocketConnectionServer.h"
#include "hnorvd/HeProcessTable.h"
#include "topology/Norv_Topology_Mgr.h"

namespace {

// The protocol version this daemon speaks; only its integer part is
// compared.
const char kVersion[] = "2.0";

// Only the integer parts are compared. For example, "2.5" passes, while "10", "v2" and " 2" fail,
// the last two because the first character is not a digit.
bool compatibleVersion(const char* text) {
  return std::isdigit(static_cast<unsigned char>(text[0])) &&
         std::strtol(text, nullptr, 10) == std::strtol(kVersion, nullptr, 10);
}

}  // namespace

NORVCmdReplyPtr FECmd_init::execute() {
  const Ptr<GDSVariable> version = datastream.find(NORVD_VERSION_ID);
  if (version == nullptr)
    return failCommand(*this, LOG_ERR, "init: missing version", NORVD_ERR_VERSION_MISMATCH);
  if (!compatibleVersion(version->getString()))
    return failCommand(*this, LOG_ERR, "init: incompatible version", NORVD_ERR_VERSION_MISMATCH);

  const Ptr<GDSVariable> user = datastream.find(NORVD_USERNAME);
  if (user == nullptr)
    return failCommand(*this, LOG_ALERT, "init: missing user name", NORVD_ERR_INVALID_ARG);
  const std::string userName = user->getString();
  // The thread's log name is set before the remaining checks, so their failures are logged under
  // the user name.
  Log::get() << LogThreadName(userName);

  const Ptr<GDSVariable> pidVar = datastream.find(NORVD_HE_PID);
  if (pidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "init: missing process id", NORVD_ERR_INVALID_ARG);
  const int64_t hePid = readDecimal(pidVar);

  const Ptr<GDSVariable> deidVar = datastream.find(NORVD_HE_DEID);
  if (deidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "init: missing de_id", NORVD_ERR_INVALID_ARG);
  const uint32_t heDeid = readDeid(deidVar);

  Norv_Topology_Mgr* mgr = daemonTopology();
  Norv_Topology_Element* element = mgr != nullptr ? mgr->find_element(heDeid) : nullptr;
  // A de_id that names any other kind of element, or none, is refused.
  auto* core = dynamic_cast<Norv_Topology_Kalvex_Core*>(element);
  if (core == nullptr)
    return failCommand(*this, LOG_ERR, "init: invalid de_id", NORVD_ERR_INVALID_DEID);

  const bool debugTrace = datastream.find(NORVD_CMD_INIT_DEBUG) != nullptr;
  Ptr<HeProcess> record;
  // The record stays locked until init returns, the tracing switch
  // included, so no other command sees the client half registered.
  std::optional<MutexGuard> recordGuard;
  {
    MutexGuard tableGuard(&heProcessTable.mutex);
    // The result is null when the same de_id and pid pair is already registered.
    record = heProcessTable.addHeProcess(heDeid, hePid);
    if (record == nullptr)
      return failCommand(*this, LOG_ALERT, "init: duplicate de_id, pid", NORVD_ERR_INVALID_ARG);
    record->debugTrace = debugTrace;
    record->keepCwd = datastream.find(NORVD_CMD_INIT_KEEP_CWD) != nullptr;
    // The record lock is taken while the table lock is still held, so no other command can lock
    // the new record before it is complete.
    recordGuard.emplace(&record->mutex);
    // The client's own slot has handle 0 and DML id 0, and is marked running with the client's
    // pid.
    const int slot = record->addDeProcess(heDeid, 0, 0);
    Ptr<DeProcess> self = record->deProcessTable[static_cast<size_t>(slot)];
    self->status = DeProcess::running;
    self->dePid = hePid;
  }

  if (debugTrace) {
    // Tracing for this client only: the daemon-wide setting stays as it is.
    GDSDatastream request;
    request.push_back(new GDSVariable(NORVD_CMD_DEBUG, "1"));
    request.push_back(new GDSVariable(NORVD_CMD_DEBUG_PROCESS, nullptr));
    NORVCmdReplyPtr debugReply = FECmd_debug(request, socket).execute();
    // If switching tracing on fails, its reply is returned, but the record stays registered.
    if (debugReply->returnCode != 0) return debugReply;
  }

  FESocketConnectionServer* server = FESocketConnectionServer::current();
  if (server != nullptr) {
    server->hePid = hePid;
    server->heDeid = heDeid;
    server->userName = userName;
  }

  NORVCmdReplyPtr reply = succeedCommand(*this);
  reply->datastream.push_back(new GDSVariable(NORVD_VERSION_ID, kVersion));
  // One AE_DEID variable is sent for each element visible from the client's core.
  for (const Norv_Topology_Visible_Element& v : core->visible)
    reply->datastream.push_back(new GDSVariable(NORVD_AE_DEID, deidString(v.id).c_str()));

  Log::get() << LogLevel(LOG_NOTICE) << "init: username=" << userName << " pid=" << hePid
             << " de_id=" << deidString(heDeid) << " socket=" << socket->fdString()
             << " client=" << socket->peerAddressPort()
             << " server=" << socket->localAddressPort() << " version=" << version->getString()
             << endlog;
  return reply;
}
