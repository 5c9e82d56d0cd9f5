#include "hnorvd/PidFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

pid_t readPid(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  return static_cast<pid_t>(std::strtol(text, nullptr, 10));
}

}  // namespace

PidFile::~PidFile() { remove(); }

PidFile::Result PidFile::write(const std::string& path) {
  // Not truncated on open: a file held by a running daemon must stay whole.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Result::kFailed;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    _otherPid = readPid(fd);
    ::close(fd);
    errno = err;
    return err == EWOULDBLOCK ? Result::kHeldByOther : Result::kFailed;
  }
  // Ours from here on, so that even a half-written file goes at exit.
  _path = path;
  _fd = fd;
  const std::string text = std::to_string(static_cast<long>(getpid())) + "\n";
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    return Result::kFailed;
  }
  return Result::kWritten;
}

void PidFile::remove() {
  if (_fd < 0) return;
  // Only the file this process locked: the path may have been removed and
  // created anew by someone else meanwhile.
  struct stat held, named;
  if (::fstat(_fd, &held) == 0 && ::stat(_path.c_str(), &named) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    ::unlink(_path.c_str());
  }
  ::close(_fd);
  _fd = -1;
  _path.clear();
}
