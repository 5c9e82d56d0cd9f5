/*
 * Passes an event from a process to listeners. It checks the event id, the async flag taken from
 * the first request variable, and the client's and signaler's ids, then builds one event
 * datastream from those variables. Under the client's record lock it either signals every listener
 * the record reaches or, when DMLID variables are given, only the listeners of each named process
 * in turn. The first failing delivery or unknown DML id ends the request, and earlier targets have
 * already been told.
 */
#include "hnorvd/FECmd_sigevt.h"

#include <syslog.h>

#include <cerrno>
#include <vector>

#include "common/GDSIds.h"
#include "common/Log.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/HeProcessTable.h"

NORVCmdReplyPtr FECmd_sigevt::execute() {
  const Ptr<GDSVariable> eventVar = datastream.find(NORVD_EVENT_ID);
  if (eventVar == nullptr)
    return failCommand(*this, LOG_ALERT, "event: missing event id", NORVD_ERR_INVALID_ARG);
  const int32_t eventId = readDecimal(eventVar);
  // The id is shown unsigned in messages, so -1 reads as "4294967295".
  const std::string eventText = std::to_string(static_cast<uint32_t>(eventId));
  const char* asyncText = datastream.front()->getString();
  if (asyncText[0] == '\0')
    return failCommand(*this, LOG_ALERT, "event(" + eventText + "): invalid async option",
                       NORVD_ERR_INVALID_ARG);
  // Any non-zero async value makes delivery ignore listener errors, and the same text is copied
  // into the event as its NORVD_CMD_EVENT value.
  const bool ignoreErrors = readSigned32(asyncText, 10) != 0;

  const Ptr<GDSVariable> hePidVar = datastream.find(NORVD_HE_PID);
  if (hePidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "sigevt: missing he_pid", NORVD_ERR_INVALID_ARG);
  const Ptr<GDSVariable> heDeidVar = datastream.find(NORVD_HE_DEID);
  if (heDeidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "sigevt: missing he_deid", NORVD_ERR_INVALID_ARG);
  const Ptr<GDSVariable> myPid = datastream.find(NORVD_MY_PID);
  if (myPid == nullptr)
    return failCommand(*this, LOG_ALERT, "sigevt: missing signaler pid", NORVD_ERR_INVALID_ARG);
  const Ptr<GDSVariable> myDeid = datastream.find(NORVD_MY_DEID);
  if (myDeid == nullptr)
    return failCommand(*this, LOG_ALERT, "sigevt: missing signaler deid", NORVD_ERR_INVALID_ARG);
  const Ptr<GDSVariable> myDmlId = datastream.find(NORVD_MY_DMLID);
  if (myDmlId == nullptr)
    return failCommand(*this, LOG_ALERT, "sigevt: missing signaler dmlid", NORVD_ERR_INVALID_ARG);
  const Ptr<GDSVariable> data = datastream.find(NORVD_EVENT_DATA);
  const uint64_t hePid = readPid64(hePidVar);
  const uint32_t heDeid = readDeid(heDeidVar);
  std::vector<int32_t> targets;
  for (const Ptr<GDSVariable>& v : datastream)
    if (v->getId() == NORVD_DMLID) targets.push_back(readDecimal(v));

  // The event reuses the request's own variables in this order, with the optional event data last.
  GDSDatastream event;
  event.push_back(new GDSVariable(NORVD_CMD_EVENT, asyncText));
  event.push_back(hePidVar);
  event.push_back(heDeidVar);
  event.push_back(eventVar);
  event.push_back(myPid);
  event.push_back(myDeid);
  event.push_back(myDmlId);
  if (data != nullptr) event.push_back(data);

  Ptr<HeProcess> record = heProcessTable.lockHeProcess(heDeid, static_cast<int64_t>(hePid));
  if (record == nullptr)
    return failCommand(*this, LOG_ALERT,
                       "sigevt: missing HE Process Info for de_id=" + deidString(heDeid) +
                           ", pid=" + std::to_string(hePid),
                       NORVD_ERR_INVALID_ARG);
  MutexGuard recordGuard(&record->mutex, 0);  // adopts the lock lockHeProcess took
  // With no DMLID variables the event goes to the record as a whole.
  if (targets.empty()) {
    if (record->signalListeners(eventId, ignoreErrors, event) != 0) {
      // errno is read at once so the failure reply carries what the delivery left.
      const int err = errno;
      return failCommand(*this, LOG_ERR,
                         "sigevt: event=" + eventText + ": Listener returned error " +
                             std::to_string(err),
                         err);
    }
    return succeedCommand(*this);
  }
  for (int32_t dmlId : targets) {
    // Targets are taken in request order: with DMLIDs 3 and 9 where 9 is unknown, 3 is notified
    // before the request fails.
    const int slot = record->findDeProcessByDmlId(dmlId);
    if (slot < 0)
      return failCommand(*this, LOG_ERR,
                         "sigevt: invalid DMLID=" + std::to_string(static_cast<uint32_t>(dmlId)),
                         NORVD_ERR_INVALID_ARG);
    Ptr<DeProcess> target = record->deProcessTable[static_cast<size_t>(slot)];
    // notifyListeners is handed the record's mutex, which this function still holds here.
    if (target->notifyListeners(record->mutex, eventId, ignoreErrors, event) != 0) {
      const int err = errno;
      return failCommand(*this, LOG_ERR,
                         "sigevt: event=" + eventText + " DMLID=" + std::to_string(dmlId) +
                             ": Listener returned error " + std::to_string(err),
                         err);
    }
  }
  return succeedCommand(*this);
}
