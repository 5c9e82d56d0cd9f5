#include "hnorvd/UserAccount.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Where the system does not say how much a record can need.
constexpr size_t kDefaultBufferSize = 16384;
// Records larger than this are not plausible accounts.
constexpr size_t kMaxBufferSize = 1 << 20;
constexpr int kMaxGroups = 65536;

int lookUpGroups(const char* name, gid_t gid, std::vector<gid_t>* groups) {
  int count = 32;
  for (;;) {
    groups->assign(static_cast<size_t>(count), 0);
    int n = count;
    if (getgrouplist(name, gid, groups->data(), &n) >= 0) {
      groups->resize(static_cast<size_t>(n));
      return 0;
    }
    // The list was too short; n now says how long it has to be.
    if (n <= count || n > kMaxGroups) return ENOMEM;
    count = n;
  }
}

}  // namespace

int lookUpUserAccount(const std::string& name, UserAccount* account) {
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t size = suggested > 0 ? static_cast<size_t>(suggested) : kDefaultBufferSize;
  std::vector<char> buffer;
  struct passwd entry;
  struct passwd* found = nullptr;
  int rc;
  for (;;) {
    buffer.resize(size);
    rc = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (rc != ERANGE || size >= kMaxBufferSize) break;
    size *= 2;
  }
  if (rc != 0) return rc;
  if (found == nullptr) return ENOENT;
  account->uid = entry.pw_uid;
  account->gid = entry.pw_gid;
  return lookUpGroups(entry.pw_name, entry.pw_gid, &account->groups);
}
