#ifndef NORV_HNORVD_DEPROCESS_H
#define NORV_HNORVD_DEPROCESS_H

#include <pthread.h>

#include <cstdint>
#include <list>

#include "common/GDSDatastream.h"
#include "common/Properties.h"
#include "common/Ptr.h"
#include "hnorvd/EventListener.h"

// One process of a registered client: the client itself (slot 0 of its
// HeProcess) or a process launched for it on an accelerator element. Owned
// by its HeProcess's table; commands that found it keep it alive with their
// own Ptr.
//
// Every member except `registry` is guarded by the owning HeProcess's
// `mutex` (REQUIRES: that mutex held), and `stateChangeCondition` is always
// used with that mutex. `registry` locks itself.
class DeProcess : public Obj {
 public:
  // Values of `status`.
  enum Status : int32_t {
    idle = 0,
    launching = 1,
    launch_failed = 2,
    running = 3,
    terminating = 4,
    exited = 5,
  };

  DeProcess(uint32_t deDeid, int32_t aeProcessHandle, int32_t dmlId);
  ~DeProcess() override;

  // Sends the event to each listener in order. A listener whose connection
  // is gone (EBADF, ESPIPE, EPIPE, ECONNRESET, ETIMEDOUT) is dropped; any
  // other failure keeps it and, unless `ignoreErrors`, makes the result -1
  // with errno the first such failure's. 0 otherwise.
  //
  // The sends happen without any lock: the listeners are collected under
  // `heMutex` (the owning HeProcess's, taken here and released before the
  // first send), and the dead ones are removed under it afterwards, so a
  // concurrent registration or removal is never lost.
  // REQUIRES: the caller does not hold `heMutex`, unless it accepts that the
  // sends run under it.
  int notifyListeners(PthreadMutex& heMutex, int32_t eventId, bool ignoreErrors,
                      GDSDatastream& ds);

  // True in the states that count against an element's process limit.
  bool isActive() const;
  // True in the states whose listeners receive events.
  bool receivesEvents() const;

  uint32_t deDeid;
  int64_t dePid = 0;
  int32_t dmlId;
  int32_t exitCode = -1;
  int32_t aeProcessHandle;
  int32_t dmlStatusCode = -1;
  pthread_cond_t stateChangeCondition;
  int32_t status = idle;
  // The process reported a launch failure. Kept apart from `status`: the
  // exit report that follows a failed launch may move the record to exited
  // before the waiting launch has looked, and the launch must still answer
  // with the reported code.
  bool launchFailed = false;
  Properties registry;
  std::list<Ptr<EventListener>> listeners;
};

#endif
