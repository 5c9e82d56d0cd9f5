#ifndef NORV_TESTS_SUPPORT_LOGCAPTURE_H
#define NORV_TESTS_SUPPORT_LOGCAPTURE_H

#include <string>
#include <vector>

#include "support/TempDir.h"

namespace norvtest {

// Points the process log at a file of its own temporary directory for the
// life of the object (descriptor, path and level mask), then puts the
// previous settings back. The log is process-wide: one capture at a time.
class LogCapture {
 public:
  // `mask` is the level mask while capturing (default: every level).
  explicit LogCapture(int mask = 0xFF);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::string& path() const { return _path; }
  const TempDir& dir() const { return _dir; }
  // Everything written so far.
  std::string text() const;
  std::vector<std::string> lines() const;
  // The text of each line after the prefix (after the first tab).
  std::vector<std::string> messages() const;
  // True if some line's text (after the prefix) contains `needle`.
  bool contains(const std::string& needle) const;

 private:
  TempDir _dir;
  std::string _path;
  int _fd;
  int _oldFd;
  std::string _oldPath;
  int _oldMask;
};

}  // namespace norvtest

#endif
