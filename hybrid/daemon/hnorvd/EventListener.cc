/*
 * Implements the event listener: the constructor moves the wanted ids, the connection and the
 * extra data into the const fields. notify() filters by id, sends the event through a NORVCmd on
 * the stored connection, and turns a failing reply into -1 with errno set.
 */
#include "hnorvd/EventListener.h"

#include <cerrno>
#include <utility>

#include "common/GDSIds.h"
#include "common/NORVCmd.h"
#include "common/NORVCmdReply.h"
#include "common/NORVErrors.h"

EventListener::EventListener(std::vector<int32_t> ids, Ptr<GDSSocketClient> connection,
                             std::string data)
    : eventIds(std::move(ids)), client(std::move(connection)), eventData(std::move(data)) {}

EventListener::~EventListener() = default;

int EventListener::notify(int32_t eventId, GDSDatastream& ds) {
  bool wanted = false;
  // A linear scan, so an id listed twice matches like one listed once, and an empty list wants
  // nothing.
  for (int32_t id : eventIds) wanted = wanted || id == eventId;
  if (!wanted) return 0;

  const bool appended = !eventData.empty();
  if (appended) ds.push_back(new GDSVariable(NORVD_EVENT_DATA, eventData.c_str()));
  NORVCmdReplyPtr reply = NORVCmd(ds, Ptr<GDSSocket>(client)).execute();
  // Takes the appended variable back off once execute returns.
  if (appended) ds.pop_back();

  if (reply->returnCode == 0) return 0;
  errno = reply->datastream.find(NORVD_CMD_RSP_ERRNO).isNull() ? NORVD_ERR_NO_ERRNO
                                                                : reply->errNo;
  return -1;
}
