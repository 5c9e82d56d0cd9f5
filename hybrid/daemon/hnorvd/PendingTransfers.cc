/*
 * Keeps a locked list of transfers that blades may call back for, each with a deadline on the
 * monotonic clock. Expired entries are dropped lazily, at the start of add, claim and size, rather
 * than by a timer; renew and remove do not drop them.
 */
#include "hnorvd/PendingTransfers.h"

#include <algorithm>

#include "common/MonotonicClock.h"

uint64_t PendingTransfers::add(const std::string& bladeAddress, const std::string& userName,
                               int64_t lifetimeMs) {
  const int64_t now = monotonicMs();
  std::lock_guard<std::mutex> lock(_mutex);
  dropExpired(now);
  // Handles count up from 1 and are never reused by this instance.
  const uint64_t handle = _nextHandle++;
  _entries.push_back(Entry{handle, bladeAddress, userName, now + lifetimeMs});
  return handle;
}

void PendingTransfers::renew(uint64_t handle, int64_t lifetimeMs) {
  const int64_t now = monotonicMs();
  std::lock_guard<std::mutex> lock(_mutex);
  for (Entry& e : _entries)
    if (e.handle == handle) e.deadlineMs = now + lifetimeMs;
}

void PendingTransfers::remove(uint64_t handle) {
  std::lock_guard<std::mutex> lock(_mutex);
  _entries.erase(std::remove_if(_entries.begin(), _entries.end(),
                                [handle](const Entry& e) { return e.handle == handle; }),
                 _entries.end());
}

PendingTransfers::Claim PendingTransfers::claim(const std::string& bladeAddress,
                                                const std::string& userName) {
  const int64_t now = monotonicMs();
  std::lock_guard<std::mutex> lock(_mutex);
  dropExpired(now);
  bool bladePending = false;
  // Entries are scanned oldest first, so the oldest match of blade and user is the one used up.
  for (auto it = _entries.begin(); it != _entries.end(); ++it) {
    if (it->blade != bladeAddress) continue;
    if (it->user == userName) {
      _entries.erase(it);
      return Claim::accepted;
    }
    bladePending = true;
  }
  return bladePending ? Claim::otherUser : Claim::none;
}

size_t PendingTransfers::size() {
  const int64_t now = monotonicMs();
  std::lock_guard<std::mutex> lock(_mutex);
  dropExpired(now);
  return _entries.size();
}

// An entry whose deadline equals now is already expired: added at 1000 with lifetime 500, it is
// gone for a claim at 1500.
void PendingTransfers::dropExpired(int64_t nowMs) {
  _entries.erase(std::remove_if(_entries.begin(), _entries.end(),
                                [nowMs](const Entry& e) { return e.deadlineMs <= nowMs; }),
                 _entries.end());
}

PendingTransfers& pendingTransfers() {
  static PendingTransfers instance;
  return instance;
}
