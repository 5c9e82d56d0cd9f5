/*
 * Reads the client's he pid and de_id, the registering process's own ids, a listener address and
 * port and one or more event ids, opens a socket to that address, and attaches an EventListener
 * over it to the matching process in the heProcessTable. The connection is made before the
 * client's record is locked, so a slow connect never holds the record. Once attached, the listener
 * is sent event 1, carrying the client's ids and the registered event ids, and the reply follows
 * that send's outcome.
 */
#include "hnorvd/FECmd_register_listener.h"

#include <syslog.h>

#include <cerrno>
#include <vector>

#include "common/GDSIds.h"
#include "common/Log.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/EventListener.h"
#include "hnorvd/HeProcessTable.h"

NORVCmdReplyPtr FECmd_register_listener::execute() {
  const Ptr<GDSVariable> hePidVar = datastream.find(NORVD_HE_PID);
  if (hePidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "register_listener: missing he_pid", NORVD_ERR_INVALID_ARG);
  const Ptr<GDSVariable> heDeidVar = datastream.find(NORVD_HE_DEID);
  if (heDeidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "register_listener: missing he_deid", NORVD_ERR_INVALID_ARG);
  const uint64_t hePid = readPid64(hePidVar);
  const uint32_t heDeid = readDeid(heDeidVar);
  const Ptr<GDSVariable> myPidVar = datastream.find(NORVD_MY_PID);
  const Ptr<GDSVariable> myDeidVar = datastream.find(NORVD_MY_DEID);
  // Without my_pid or my_deid the registering process is taken to be the client itself, so each
  // falls back to its he value.
  const uint64_t myPid = myPidVar != nullptr ? readPid64(myPidVar) : hePid;
  const uint32_t myDeid = myDeidVar != nullptr ? readDeid(myDeidVar) : heDeid;
  const Ptr<GDSVariable> ipVar = datastream.find(NORVD_CMD_REGISTER_LISTENER_IP);
  if (ipVar == nullptr)
    return failCommand(*this, LOG_ALERT, "register_listener: missing event listener ip address",
                       NORVD_ERR_INVALID_ARG);
  const Ptr<GDSVariable> portVar = datastream.find(NORVD_CMD_REGISTER_LISTENER_PORT);
  if (portVar == nullptr)
    return failCommand(*this, LOG_ALERT, "register_listener: missing event listener port",
                       NORVD_ERR_INVALID_ARG);
  const int32_t port = readDecimal(portVar);
  // A port that reads as 0 is refused before any connect is tried.
  if (port == 0)
    return failCommand(*this, LOG_ALERT, "register_listener: invalid event listener port",
                       NORVD_ERR_INVALID_ARG);
  std::vector<int32_t> ids;
  // Every NORVD_EVENT_ID variable counts, so one request may register several events; a single id
  // that reads as 0 fails the whole request.
  for (const Ptr<GDSVariable>& v : datastream) {
    if (v->getId() != NORVD_EVENT_ID) continue;
    const int32_t id = readDecimal(v);
    if (id == 0)
      return failCommand(*this, LOG_ALERT,
                         std::string("register_listener: invalid event id ") + v->getString(),
                         NORVD_ERR_INVALID_ARG);
    ids.push_back(id);
  }
  if (ids.empty())
    return failCommand(*this, LOG_ALERT, "register_listener: no events registered",
                       NORVD_ERR_INVALID_ARG);

  Ptr<GDSSocketClient> client;
  // A connect failure becomes the reply's error, with the socket error's own errno.
  try {
    client = new GDSSocketClient(ipVar->getString(), port);
  } catch (const GDSSocket::Error& e) {
    return failCommand(*this, LOG_ERR, std::string("register_listener: ") + e.what(), e.getErrno());
  }
  Log::get() << LogLevel(LOG_INFO) << "Connected to event listener at "
             << client->peerAddressPort() << endlog;
  const Ptr<GDSVariable> dataVar = datastream.find(NORVD_EVENT_DATA);
  Ptr<EventListener> listener(
      new EventListener(ids, client, dataVar != nullptr ? dataVar->getString() : ""));

  Ptr<HeProcess> record = heProcessTable.lockHeProcess(heDeid, static_cast<int64_t>(hePid));
  if (record == nullptr)
    return failCommand(*this, LOG_ALERT,
                       "register_listener: missing HE Process Info for de_id=" +
                           deidString(heDeid) + ", pid=" + std::to_string(hePid),
                       NORVD_ERR_INVALID_ARG);
  MutexGuard recordGuard(&record->mutex, 0);  // adopts the lock lockHeProcess took
  // The process is looked up by my_deid and my_pid inside the client's record, which stays locked
  // until this function returns.
  const int slot = record->findDeProcess(myDeid, static_cast<int64_t>(myPid));
  if (slot < 0)
    return failCommand(*this, LOG_ALERT,
                       "register_listener: missing DE Process Info for de_id=" +
                           deidString(myDeid) + ", pid=" + std::to_string(myPid),
                       NORVD_ERR_INVALID_ARG);
  // The listener is already attached when event 1 is sent below, and the record is still locked
  // during that send.
  record->deProcessTable[static_cast<size_t>(slot)]->listeners.push_back(listener);

  GDSDatastream event1;
  event1.push_back(new GDSVariable(NORVD_CMD_EVENT, nullptr));
  event1.push_back(new GDSVariable(NORVD_EVENT_ID, "1"));
  event1.push_back(heDeidVar);
  event1.push_back(hePidVar);
  for (const Ptr<GDSVariable>& v : datastream)
    if (v->getId() == NORVD_EVENT_ID) event1.push_back(v);
  // A non-zero notify result answers failure with the errno left by the send.
  if (listener->notify(1, event1) != 0)
    return new NORVCmdReply(*this, NORVCmdReply::kFailure, errno);
  return succeedCommand(*this);
}
