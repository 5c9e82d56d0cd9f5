#ifndef NORV_BLADESIM_WORKDIRS_H
#define NORV_BLADESIM_WORKDIRS_H

#include <map>
#include <string>

#include "bladesim/HeIdentity.h"
#include "common/pthreadmutex.h"

// The working directories of the blade's clients, all under one root: one
// per client (HE), shared by the processes launched for it and the files
// transferred to it, named "he-<de_id>-<pid>". Files may arrive before the
// client is known (a transfer on a connection that has launched nothing
// yet): they go into a directory of the connection ("conn-<n>"), which the
// client adopts at its first launch there. Safe to use from several
// threads.
class WorkDirs {
 public:
  explicit WorkDirs(const std::string& root);

  // Creates the root and its missing parents. False with `error` set.
  bool prepare(std::string* error);

  // The client's directory, created on first use. When the client has none
  // yet and `adopt` is not empty, that directory becomes the client's.
  // Empty with *err set when it cannot be created.
  std::string forClient(const HeIdentity& he, const std::string& adopt, int* err);
  // A new directory for a connection whose client is not known yet. Empty
  // with *err set when it cannot be created.
  std::string forConnection(int* err);
  // Forgets the client's directory and, unless `keep`, removes it with
  // everything in it. Returns the path, empty when the client had none.
  std::string release(const HeIdentity& he, bool keep);

  const std::string& root() const { return _root; }

  // Removes `path` and everything below it without following links; 0 or
  // an errno.
  static int removeTree(const std::string& path);

 private:
  // Constant after construction.
  const std::string _root;

  PthreadMutex _mutex;
  std::map<HeIdentity, std::string> _dirs;  // guarded by _mutex
  unsigned _nextConnection = 1;             // guarded by _mutex
};

#endif
