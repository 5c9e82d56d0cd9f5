#ifndef NORV_HNORVD_PIDFILE_H
#define NORV_HNORVD_PIDFILE_H

#include <sys/types.h>

#include <string>

// The pid file of a detached daemon. The file is locked for the life of the
// process, so a second instance started with the same path can tell that
// it is in use and leave it alone; it is removed at exit only by the process
// that holds it, and only while the path still names the file it locked
// (this object lives in static storage, so exit() from any start-up failure
// removes it too). Main thread only.
class PidFile {
 public:
  enum class Result { kWritten, kHeldByOther, kFailed };

  PidFile() = default;
  ~PidFile();
  PidFile(const PidFile&) = delete;
  PidFile& operator=(const PidFile&) = delete;

  // Creates `path` if needed, locks it and writes the process id and a
  // newline. kHeldByOther: another process holds the lock; the file is left
  // as it is and otherPid() tells what it says. kFailed: the file cannot be
  // created or written (errno set); whatever this call created is still
  // removed at exit.
  Result write(const std::string& path);
  // The process id the held file names (0 when it names none).
  pid_t otherPid() const { return _otherPid; }
  void remove();

 private:
  std::string _path;  // empty unless this process holds the file
  int _fd = -1;       // the open, locked file while held
  pid_t _otherPid = 0;
};

#endif
