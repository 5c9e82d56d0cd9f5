#ifndef NORV_COMMON_LOG_H
#define NORV_COMMON_LOG_H

#include <pthread.h>
#include <syslog.h>

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

#include "common/LogMessage.h"

class LogLevel;
class LogThreadName;

// The process log. One message is written as one expression,
//   Log::get() << LogLevel(LOG_ERR) << "text " << value << endlog;
// LogLevel takes the process-wide log lock and endlog writes the line and
// releases it, so lines of different threads never interleave. The LogMessage
// that LogLevel returns scopes the hold: a message the expression leaves open
// (an exception thrown while it is built) is written cut short and the lock
// released. Levels are the system-log priorities (LOG_EMERG 0 .. LOG_DEBUG 7).
//
// Each thread writes through its own Log object (it carries that thread's
// tag); a Log is used by one thread at a time. Everything else is
// process-wide: the file descriptor, the level mask, the 1024-byte line
// buffer (guarded by the log lock) and the settings (atomic words, safe to
// change from any thread). The log lock is the innermost lock of the process:
// nothing may log, or wait for a thread that logs, between LogLevel and
// endlog.
class Log : public std::streambuf, public std::ostream {
 public:
  static constexpr size_t kLineBufferSize = 1024;
  // The level a stream returns to after every message.
  static constexpr int kDefaultLevel = LOG_INFO;

  // The main log: opens `path` for appending (created 0640) unless a log
  // file is already open; exits with status 1 if it cannot be opened. A
  // relative `path` is recorded in its absolute form (current directory +
  // "/" + path), so rotation still finds the file after the process changes
  // directory. A non-null `name` also opens the system log under that
  // identity.
  Log(const char* name, const char* path);
  // A per-thread stream: adopts `fd` as the log descriptor if none is set.
  Log(const char* name, int fd);
  // Writes what is buffered, releases the log lock if this stream holds it,
  // closes the system log if this stream opened it.
  ~Log() override;
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // The calling thread's stream: the one made current, else one created for
  // the thread on first use and freed when the thread ends.
  static Log& get();
  // Registers this stream as the calling thread's stream. An automatically
  // created stream the thread had before is freed.
  void makeCurrent();

  // Level mask: bit (1 << level) enables a level. Also applied to the system
  // log. Returns the previous mask.
  static int setMask(int mask);
  static int getMask();
  static bool isEnabled(int level);
  // Lines with a level at or below the threshold also go to the system log;
  // -1 sends none.
  static void setSyslogThreshold(int level);
  static int getSyslogThreshold();
  static void setPrefix(bool on);
  static void setShowPid(bool on);
  static void setShowTid(bool on);

  // The descriptor every stream writes to; returns the previous one. The
  // caller keeps ownership of both.
  static int setFileDescriptor(int fd);
  static int getFileDescriptor();
  // Path of the open log file, used by rotation and the diagnostic dump.
  static void setFilePath(const std::string& path);
  static std::string filePath();
  // The path after its last "/"; the whole path if it has none.
  static std::string fileBaseName();
  // The path before its last "/" ("/" for a file in the root); the current
  // working directory when the path has no "/".
  static std::string fileDirectory();

  // Points standard output and standard error at the log file: flushes
  // stdio (what is pending goes where it was meant to), duplicates the log
  // descriptor onto both now, and again after every successful roll-over,
  // under the log lock, so that assertion reports and library messages keep
  // reaching the current file rather than a rotated one. Opt-in and
  // permanent for the process; does nothing while no log descriptor is
  // set. Logs an alert if a duplication fails.
  // REQUIRES: the calling thread is not inside a message.
  static void redirectStandardStreams();

  // Size-based rotation and removal of old rotated files, limits from the
  // configuration. 0 on success or nothing to do, -1 with errno on error.
  // REQUIRES: the calling thread is not inside a message.
  static int logRotate();
  // Writes the log file at `path` as a <log_file> element with its text in a
  // CDATA section; logs an alert and writes nothing if it cannot be read.
  // The file is opened close-on-exec.
  static void logXML(std::ostream& out, const std::string& path);
  // The same element for a file the caller has already opened (and checked)
  // on `fd`, named `path`: read from the descriptor's current offset to its
  // end. The caller keeps the descriptor. For files whose name alone cannot
  // be trusted, where a second open by name could reach another file.
  static void logXML(std::ostream& out, const std::string& path, int fd);

  // Per-stream attributes.
  int level() const;
  std::string threadName() const;
  bool inMessage() const { return _inMessage; }

 protected:
  int overflow(int c) override;
  int sync() override;

 private:
  friend class LogMessage;
  friend std::ostream& operator<<(std::ostream&, const LogThreadName&);
  friend std::ostream& endlog(std::ostream&);

  // The thread key that maps a thread to its current stream; its destructor
  // frees a stream get() created for the thread.
  static pthread_key_t currentKey();
  static void createCurrentKey();
  static void destroyAutoLog(void* log);

  void init(const char* name);
  // REQUIRES: the log lock not held by this thread (it aborts otherwise).
  void beginMessage(int level);
  // REQUIRES: inside a message. Releases the lock even if the write throws.
  void endMessage();
  // Closes an open message that will not reach endlog: writes what is
  // buffered with the cut-short marker and releases the lock. Never throws.
  void cutShort() noexcept;
  // Leaves the message: level back to the default, no buffer, unlock.
  void releaseMessage();
  void setThreadName(const std::string& name);
  void flushBuffer();

  bool _inMessage;     // this stream holds the log lock
  bool _openedSyslog;  // closelog() on destruction
  bool _autoCreated;   // made by get(); freed with its thread
};

// Starts a message at `level`: takes the log lock. A second LogLevel in the
// same thread before endlog aborts (the lock is error-checking). Inserting it
// gives the LogMessage that scopes the message.
class LogLevel {
 public:
  explicit LogLevel(int level) : _level(level) {}
  int level() const { return _level; }

 private:
  int _level;
};
LogMessage operator<<(std::ostream& os, const LogLevel& l);

// Sets the stream's thread tag, kept for later messages; an empty name
// clears it. Allowed inside or outside a message.
class LogThreadName {
 public:
  explicit LogThreadName(const char* name) : _name(name ? name : "") {}
  explicit LogThreadName(const std::string& name) : _name(name) {}
  const std::string& name() const { return _name; }

 private:
  std::string _name;
};
std::ostream& operator<<(std::ostream& os, const LogThreadName& n);

// Ends a message: newline, write, level back to the default, unlock. On a
// stream that is not a Log it writes a newline and flushes.
std::ostream& endlog(std::ostream& os);

#endif
