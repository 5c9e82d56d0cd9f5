#include "hnorvd/DumpLogs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/Log.h"

namespace {

// The names in `dir` that start with `prefix` and are longer than it,
// sorted; false with errno set when the directory cannot be read.
bool matchingNames(const std::string& dir, const std::string& prefix,
                   std::vector<std::string>* names) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
      names->push_back(name);
  }
  ::closedir(d);
  std::sort(names->begin(), names->end());
  return true;
}

void skipped(const std::string& path, const char* why) {
  Log::get() << LogLevel(LOG_WARNING) << "dump_logs: " << path << " " << why
             << ", left out of the dump" << endlog;
}

// Closes the descriptor on every path out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : _fd(fd) {}
  ~FileDescriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return _fd; }

 private:
  int _fd;
};

void dumpOne(std::ostream& out, const std::string& path) {
  // Opened without following a final symbolic link and checked on the open
  // descriptor itself, so nothing can be swapped in between the check and
  // the read. O_NONBLOCK keeps a planted FIFO from holding the open until
  // some writer shows up; it changes nothing for a regular file.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    const int err = errno;
    if (err == ELOOP) {
      skipped(path, "is a symbolic link");
      return;
    }
    if (err == ENXIO) {
      skipped(path, "is not a regular file");
      return;
    }
    Log::get() << LogLevel(LOG_ALERT) << "logXML can't open log file: " << path << " - "
               << std::strerror(err) << endlog;
    return;
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    skipped(path, "is not a regular file");
    return;
  }
  Log::logXML(out, path, file.get());
}

}  // namespace

void dump_logs(std::ostream& out, const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  if (!matchingNames(dir, prefix, &names)) {
    Log::get() << LogLevel(LOG_ALERT) << "dump_logs opendir(" << dir
               << ") error: " << std::strerror(errno) << endlog;
    return;
  }
  for (const std::string& name : names) dumpOne(out, dir + "/" + name);
}
