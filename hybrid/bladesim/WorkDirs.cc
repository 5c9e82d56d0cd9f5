#include "bladesim/WorkDirs.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/NumberFormat.h"

namespace {

// mkdir that accepts a directory already there (left by an earlier run that
// was told to keep it).
int makeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return 0;
  if (errno != EEXIST) return errno;
  struct stat sb;
  if (::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) return 0;
  return ENOTDIR;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  // Going on after a failure removes as much as can be removed; whether
  // the whole tree went is checked afterwards.
  std::remove(path);
  return 0;
}

}  // namespace

WorkDirs::WorkDirs(const std::string& root) : _root(root) {}

bool WorkDirs::prepare(std::string* error) {
  // Each ancestor in turn, then the root itself.
  for (size_t slash = _root.find('/', 1);; slash = _root.find('/', slash + 1)) {
    const std::string part = _root.substr(0, slash);
    if (const int err = makeDir(part)) {
      *error = "cannot create working directory root " + part + ": " + std::strerror(err);
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

std::string WorkDirs::forClient(const HeIdentity& he, const std::string& adopt, int* err) {
  MutexGuard guard(&_mutex);
  auto it = _dirs.find(he);
  if (it != _dirs.end()) return it->second;
  std::string path = adopt;
  if (path.empty()) {
    path = _root + "/he-" + deidString(he.deid) + "-" + std::to_string(he.pid);
    if (const int e = makeDir(path)) {
      *err = e;
      return std::string();
    }
  }
  _dirs[he] = path;
  return path;
}

std::string WorkDirs::forConnection(int* err) {
  MutexGuard guard(&_mutex);
  for (;;) {
    const std::string path = _root + "/conn-" + std::to_string(_nextConnection++);
    if (::mkdir(path.c_str(), 0755) == 0) return path;
    // Taken by an earlier run: try the next number.
    if (errno != EEXIST) {
      *err = errno;
      return std::string();
    }
  }
}

std::string WorkDirs::release(const HeIdentity& he, bool keep) {
  std::string path;
  {
    MutexGuard guard(&_mutex);
    auto it = _dirs.find(he);
    if (it == _dirs.end()) return std::string();
    path = it->second;
    _dirs.erase(it);
  }
  if (!keep) removeTree(path);
  return path;
}

int WorkDirs::removeTree(const std::string& path) {
  nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  struct stat sb;
  if (::lstat(path.c_str(), &sb) == 0) return ENOTEMPTY;
  return errno == ENOENT ? 0 : errno;
}
