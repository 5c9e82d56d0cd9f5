/*
 * Keeps the listed connection servers under one mutex. The socket monitor calls add() for each new
 * server and reap() periodically to stop servers with dead sockets and to join and drop finished
 * ones. stopServers() ends everything: it first refuses new adds, then stops and joins from a
 * snapshot, so joins run without the lock held.
 */
#include "common/GDSSocketConnectionServerList.h"

#include <poll.h>

#include <vector>

#include "common/Log.h"

GDSSocketConnectionServerList::GDSSocketConnectionServerList() = default;

GDSSocketConnectionServerList::~GDSSocketConnectionServerList() {
  stopServers();
}

bool GDSSocketConnectionServerList::add(
    const Ptr<GDSSocketConnectionServer>& s) {
  MutexGuard guard(&_mutex);
  // After stopServers() has begun, a new server would never be stopped or joined.
  if (_stopping) return false;
  for (const auto& listed : _servers) {
    // A server already listed is reported as added without a second entry; reap() re-adds
    // unstarted servers this way.
    if (listed.get() == s.get()) return true;
  }
  _servers.push_back(s);
  return true;
}

Ptr<GDSSocketConnectionServer> GDSSocketConnectionServerList::find(int fd) {
  MutexGuard guard(&_mutex);
  return findLocked(fd);
}

Ptr<GDSSocketConnectionServer> GDSSocketConnectionServerList::findLocked(
    int fd) {
  for (const auto& s : _servers) {
    // Descriptors are compared, so the first server using `fd` wins.
    if (s->getConnection()->getFd() == fd) return s;
  }
  return Ptr<GDSSocketConnectionServer>();
}

void GDSSocketConnectionServerList::removeLocked(
    const Ptr<GDSSocketConnectionServer>& s) {
  // Removal is by object identity, so it drops every entry for that server.
  _servers.remove_if([&](const Ptr<GDSSocketConnectionServer>& listed) {
    return listed.get() == s.get();
  });
}

size_t GDSSocketConnectionServerList::size() {
  MutexGuard guard(&_mutex);
  return _servers.size();
}

void GDSSocketConnectionServerList::reap() {
  MutexGuard guard(&_mutex);

  // Dead sockets: a server blocked in a long receive would otherwise not
  // notice a peer that vanished without closing cleanly.
  std::vector<struct pollfd> fds;
  for (const auto& s : _servers) {
    const int fd = s->getConnection()->getFd();
    // Idle servers have finished or never started and have nothing to wake.
    if (s->getState() != Thread::kIdle && fd > 0) {
      fds.push_back({fd, static_cast<short>(POLLRDHUP | POLLNVAL | POLLHUP |
                                            POLLERR),
                     0});
    }
  }
  // Time-out 0: reap() only samples the sockets and never blocks while holding the registry lock.
  if (!fds.empty() && ::poll(fds.data(), fds.size(), 0) > 0) {
    for (const struct pollfd& p : fds) {
      if (p.revents == 0) continue;
      Ptr<GDSSocketConnectionServer> s = findLocked(p.fd);
      if (s.isNull()) continue;
      const int32_t state = s->getState();
      // Skips servers that are already stopping, so each gets one request and one log line.
      if (state == Thread::kIdle || state == Thread::kStopRequested) continue;
      Log::get() << LogLevel(LOG_DEBUG) << "Socket failure on socket " << p.fd
                 << ", terminating thread "
                 << static_cast<unsigned long>(s->threadId()) << endlog;
      // Only a request; the thread is joined by a later reap once it is idle.
      s->stop(0);
    }
  }

  // Finished servers: collect their threads and drop them.
  std::vector<Ptr<GDSSocketConnectionServer>> finished;
  // Collected first because removeLocked() edits the list that is being iterated.
  for (const auto& s : _servers) {
    if (s->getState() == Thread::kIdle) finished.push_back(s);
  }
  for (const auto& s : finished) {
    s->stop(Thread::THREAD_JOIN);
    removeLocked(s);
  }
}

void GDSSocketConnectionServerList::stopServers() {
  Log::get() << LogLevel(LOG_DEBUG)
             << "GDSSocketConnectionServerList::stopServers()" << endlog;
  std::vector<Ptr<GDSSocketConnectionServer>> stopping;
  {
    MutexGuard guard(&_mutex);
    _stopping = true;
    // The snapshot lets the shutdowns and joins below run without the lock held.
    stopping.assign(_servers.begin(), _servers.end());
  }
  // Every server hears about the stop before any is waited for.
  for (const auto& s : stopping) {
    s->getConnection()->shutdown();  // wakes a blocked read
    s->stop(0);
  }
  for (const auto& s : stopping) {
    s->stop(Thread::THREAD_JOIN);
    MutexGuard guard(&_mutex);
    removeLocked(s);
  }
  // Nothing can have been added meanwhile; entries only ever go.
  MutexGuard guard(&_mutex);
  _servers.clear();
}
