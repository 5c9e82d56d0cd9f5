#include "hnorvd/PidFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

PidFile::~PidFile() { remove(); }

bool PidFile::write(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Remembered as soon as it exists, so that even a half-written file goes.
  _path = path;
  const std::string text = std::to_string(static_cast<long>(getpid())) + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  return ok;
}

void PidFile::remove() {
  if (_path.empty()) return;
  ::unlink(_path.c_str());
  _path.clear();
}
