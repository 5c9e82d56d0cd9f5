#ifndef NORV_HNORVD_USERACCOUNT_H
#define NORV_HNORVD_USERACCOUNT_H

#include <sys/types.h>

#include <string>
#include <vector>

// An account of the system's account database, looked up by name with the
// reentrant calls (safe from any thread), before a fork: the child that
// switches to the account must not touch the database itself.
struct UserAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  // Supplementary groups, the primary one included.
  std::vector<gid_t> groups;
};

// 0 with *account filled; otherwise the error number of the look-up, ENOENT
// when the account does not exist.
int lookUpUserAccount(const std::string& name, UserAccount* account);

#endif
