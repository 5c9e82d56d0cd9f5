#ifndef NORV_HNORVD_ARCHIVERPROCESS_H
#define NORV_HNORVD_ARCHIVERPROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "hnorvd/UserAccount.h"

// Starting the host-side archiver of a file transfer from the
// multi-threaded daemon. Everything the child needs is prepared here before
// the fork; between fork and exec the child only duplicates descriptors,
// resets its signal state, changes ids and directory, and writes to
// standard error (async-signal-safe calls only). It never returns into the
// daemon's code. Safe from any thread.
struct ArchiverLaunch {
  std::vector<std::string> argv;  // argv[0]: the program's path, run as it is
  std::string cwd;                // empty: the daemon's own
  bool switchAccount = false;     // run as `account` (the daemon is root)
  UserAccount account;
  int stdoutFd = -1;  // the transfer's connection
  int stderrFd = -1;  // the daemon's log; -1: left as it is
};

// Forks the child, which execs the program with an empty environment; its
// failures before the exec go to standard error and end it with status 1.
// Returns the child's pid, or -1 with errno from fork.
pid_t startArchiver(const ArchiverLaunch& launch);

#endif
