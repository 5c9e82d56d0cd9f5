#ifndef NORV_HNORVD_PENDINGTRANSFERS_H
#define NORV_HNORVD_PENDINGTRANSFERS_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The file transfers the daemon has asked blades to make and that have not
// called back yet. A blade's call-back (begin_xfer) makes the daemon run a
// command line as a user; it is only accepted as the answer to a transfer
// this daemon forwarded to that very blade for that very user, within a
// bounded time, and only once. One process-wide instance,
// pendingTransfers(); every operation locks it, safe from any thread.
class PendingTransfers {
 public:
  enum class Claim {
    accepted,   // one pending transfer of the blade for the user, now used
    none,       // the blade has no transfer pending
    otherUser,  // it has, but for other users only (left pending)
  };

  // Records a transfer to the blade at `bladeAddress` for `userName`, open
  // for `lifetimeMs` milliseconds. Returns its handle.
  uint64_t add(const std::string& bladeAddress, const std::string& userName,
               int64_t lifetimeMs);
  // Keeps a transfer open for `lifetimeMs` from now (the blade answered and
  // is about to call back); nothing if it is gone.
  void renew(uint64_t handle, int64_t lifetimeMs);
  // Forgets a transfer the blade refused or never got.
  void remove(uint64_t handle);
  // Uses up the oldest open transfer of the blade for the user.
  Claim claim(const std::string& bladeAddress, const std::string& userName);
  // Open transfers (expired ones are dropped first).
  size_t size();

 private:
  struct Entry {
    uint64_t handle;
    std::string blade;
    std::string user;
    int64_t deadlineMs;  // monotonic clock
  };
  // REQUIRES: _mutex held.
  void dropExpired(int64_t nowMs);

  std::mutex _mutex;
  std::vector<Entry> _entries;  // oldest first
  uint64_t _nextHandle = 1;
};

PendingTransfers& pendingTransfers();

#endif
