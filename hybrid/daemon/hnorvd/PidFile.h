#ifndef NORV_HNORVD_PIDFILE_H
#define NORV_HNORVD_PIDFILE_H

#include <string>

// The pid file of a detached daemon: written once at start-up and removed
// when the process exits (this object lives in static storage, so exit()
// from any start-up failure removes it too). Main thread only.
class PidFile {
 public:
  PidFile() = default;
  ~PidFile();
  PidFile(const PidFile&) = delete;
  PidFile& operator=(const PidFile&) = delete;

  // Creates or truncates `path` and writes the process id and a newline.
  // Returns false when the file cannot be written; whatever was created is
  // still removed at exit.
  bool write(const std::string& path);
  void remove();

 private:
  std::string _path;  // empty unless a file was created
};

#endif
