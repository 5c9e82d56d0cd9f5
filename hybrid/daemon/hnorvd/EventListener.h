#ifndef NORV_HNORVD_EVENTLISTENER_H
#define NORV_HNORVD_EVENTLISTENER_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/GDSDatastream.h"
#include "common/GDSSocketClient.h"
#include "common/Ptr.h"

// A process's registration for events: the ids it wants and the daemon's
// connection to the socket it listens on. Held by its DeProcess record in
// `listeners`; the connection closes when the last reference goes. notify()
// sends on the connection and waits for the listener's reply, so one
// listener is used by one thread at a time (the caller holds the owning
// HeProcess's mutex, or a reference taken under it, see
// DeProcess::notifyListeners).
class EventListener : public Obj {
 public:
  EventListener(std::vector<int32_t> eventIds, Ptr<GDSSocketClient> client,
                std::string eventData);
  ~EventListener() override;

  // Sends the event in `ds` when the listener asked for `eventId`, with
  // eventData appended for the send only, and waits for the reply (bounded
  // by "norvd_receive_timeout"). 0 when nothing was sent or the listener
  // answered success; otherwise -1 with errno set to the reply's error
  // number, NORVD_ERR_NO_ERRNO when it carried none, or the socket's error
  // number when the connection broke or timed out.
  int notify(int32_t eventId, GDSDatastream& ds);

  const std::vector<int32_t> eventIds;
  const Ptr<GDSSocketClient> client;
  const std::string eventData;
};

#endif
