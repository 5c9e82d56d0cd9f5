#ifndef NORV_COMMON_GDSSOCKETCONNECTIONSERVERLIST_H
#define NORV_COMMON_GDSSOCKETCONNECTIONSERVERLIST_H

#include <cstddef>
#include <list>

#include "common/GDSSocketConnectionServer.h"
#include "common/Ptr.h"
#include "common/pthreadmutex.h"

// The registry of live connection servers: lists them as they start, stops
// those whose socket has died, joins and drops those that have finished,
// and stops them all at shutdown. Safe to use from several threads.
//
// Lock order: the registry lock, then the log lock. stopServers() releases
// the registry lock around each server's shutdown and join, so a stopping
// server may still use the registry.
class GDSSocketConnectionServerList : public Obj {
 public:
  GDSSocketConnectionServerList();
  // stopServers().
  ~GDSSocketConnectionServerList() override;

  // Lists `s` (once). False once stopServers() has run: the caller must then
  // drop the server unstarted.
  bool add(const Ptr<GDSSocketConnectionServer>& s);
  // The first listed server whose connection uses descriptor `fd`, or null.
  Ptr<GDSSocketConnectionServer> find(int fd);
  // Requests the stop of servers whose socket reports hang-up or error, and
  // joins and drops servers that have finished.
  void reap();
  // Refuses further adds, shuts down and requests the stop of every listed
  // server first, then joins them: their clean-ups run in parallel, so the
  // whole stop takes about as long as the slowest one.
  void stopServers();

  size_t size();

 private:
  // REQUIRES: _mutex held.
  Ptr<GDSSocketConnectionServer> findLocked(int fd);
  void removeLocked(const Ptr<GDSSocketConnectionServer>& s);

  PthreadMutex _mutex{PTHREAD_MUTEX_ERRORCHECK};
  std::list<Ptr<GDSSocketConnectionServer>> _servers;  // guarded by _mutex
  bool _stopping = false;                              // guarded by _mutex
};

#endif
