/*
 * Implements a client process record's state tests and event fan-out: notifyListeners snapshots
 * the listener list under the owning HeProcess's mutex, sends with no lock held, then removes the
 * listeners whose connection is gone in a second locked pass. The condition variable lives exactly
 * as long as the record.
 */
#include "hnorvd/DeProcess.h"

#include <cerrno>
#include <vector>

#include "common/NorvAssert.h"

namespace {

// The listener's connection is gone: it can never receive another event.
bool connectionGone(int err) {
  return err == EBADF || err == ESPIPE || err == EPIPE || err == ECONNRESET ||
         err == ETIMEDOUT;
}

}  // namespace

DeProcess::DeProcess(uint32_t deDeid_, int32_t handle, int32_t dmlId_)
    : deDeid(deDeid_), dmlId(dmlId_), aeProcessHandle(handle) {
  const int rc = pthread_cond_init(&stateChangeCondition, nullptr);
  NORV_ASSERT(rc == 0);
}

DeProcess::~DeProcess() { pthread_cond_destroy(&stateChangeCondition); }

bool DeProcess::isActive() const {
  // launch_failed counts as active but does not receive events; idle and exited are neither.
  return status == launching || status == launch_failed || status == running ||
         status == terminating;
}

bool DeProcess::receivesEvents() const {
  return status == launching || status == running || status == terminating;
}

int DeProcess::notifyListeners(PthreadMutex& heMutex, int32_t eventId, bool ignoreErrors,
                               GDSDatastream& ds) {
  std::vector<Ptr<EventListener>> targets;
  {
    MutexGuard guard(&heMutex);
    // The copied Ptrs keep each listener alive through the unlocked sends even if another thread
    // removes it from the list meanwhile.
    targets.assign(listeners.begin(), listeners.end());
  }
  std::vector<EventListener*> gone;
  int firstError = 0;
  for (const Ptr<EventListener>& listener : targets) {
    if (listener->notify(eventId, ds) == 0) continue;
    // errno is read at once, before anything else can overwrite it.
    const int err = errno;
    if (connectionGone(err)) {
      gone.push_back(listener.get());
    } else if (firstError == 0) {
      firstError = err;
    }
  }
  if (!gone.empty()) {
    MutexGuard guard(&heMutex);
    // Matching is by pointer, so a listener registered during the sends stays and one already
    // removed is simply not found.
    listeners.remove_if([&](const Ptr<EventListener>& l) {
      for (EventListener* g : gone)
        if (l.get() == g) return true;
      return false;
    });
  }
  if (firstError != 0 && !ignoreErrors) {
    // Set again because the locking and removal after the failed send may have changed errno.
    errno = firstError;
    return -1;
  }
  return 0;
}
