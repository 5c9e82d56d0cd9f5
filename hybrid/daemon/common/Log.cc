#include "common/Log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/IovecCursor.h"
#include "common/NorvAssert.h"
#include "common/Norv_Properties.h"
#include "common/pthreadmutex.h"

namespace {

constexpr int kMinLogSizeLimit = 4194304;
constexpr int kMinLogFileLimit = 1;

// Everything the streams share. Allocated once and never freed, so threads
// still logging while the process exits never see it destroyed.
struct LogState {
  // The log lock: held from LogLevel to endlog, and by a roll-over while it
  // swaps the file. Innermost lock of the process.
  PthreadMutex lock{PTHREAD_MUTEX_ERRORCHECK};
  // The line buffer every stream formats into. Guarded by `lock`.
  char buffer[Log::kLineBufferSize];

  // Guards `path`. Taken alone or under `lock` (lock order: lock, then
  // pathMutex), never the other way round.
  PthreadMutex pathMutex{PTHREAD_MUTEX_ERRORCHECK};
  std::string path;

  // Settings: plain words, changed atomically, read without a lock.
  std::atomic<int> mask{0x3F};
  std::atomic<int> syslogThreshold{-1};
  std::atomic<int> fd{-1};
  std::atomic<bool> prefix{true};
  std::atomic<bool> showPid{false};
  std::atomic<bool> showTid{true};
  // Set once by redirectStandardStreams(): roll-overs then move standard
  // output and error along with the log.
  std::atomic<bool> redirectStd{false};
};

LogState& state() {
  static LogState* s = new LogState;
  return *s;
}

// Stream attribute slots: the message level and the thread tag.
int levelSlot() {
  static const int slot = std::ios_base::xalloc();
  return slot;
}
int tagSlot() {
  static const int slot = std::ios_base::xalloc();
  return slot;
}

pthread_once_t gCurrentOnce = PTHREAD_ONCE_INIT;
pthread_key_t gCurrentKey;

char levelLetter(int level) {
  static const char kLetters[] = "UACEWNID?";
  if (level < 0 || level > 8) level = 8;
  return kLetters[level];
}

std::string buildPrefix(int level, const std::string* tag) {
  LogState& st = state();
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tmv;
  localtime_r(&ts.tv_sec, &tmv);
  char when[64];
  size_t n = strftime(when, sizeof when, "%b %d %H:%M:%S", &tmv);
  char text[160];
  int len = std::snprintf(text, sizeof text, "%.*s.%06ld (%c)",
                          static_cast<int>(n), when, ts.tv_nsec / 1000L,
                          levelLetter(level));
  std::string prefix(text, static_cast<size_t>(len));
  const bool pid = st.showPid.load(std::memory_order_relaxed);
  const bool tid = st.showTid.load(std::memory_order_relaxed);
  if (pid || tid) {
    prefix += " [";
    if (pid) prefix += std::to_string(static_cast<long>(getpid()));
    if (pid && tid) prefix += ':';
    if (tid) {
      prefix += std::to_string(static_cast<unsigned long>(pthread_self()));
    }
    prefix += ']';
  }
  if (tag != nullptr && !tag->empty()) {
    prefix += ' ';
    prefix += *tag;
  }
  prefix += '\t';
  return prefix;
}

// Writes every byte of the gather list; errors are ignored (nowhere to report
// them), interrupted and partial writes are resumed.
void writeAll(int fd, struct iovec* iov, int count) {
  while (count > 0) {
    ssize_t w = ::writev(fd, iov, count);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    advanceIovec(iov, count, static_cast<size_t>(w));
  }
}

// Writes one buffered piece of a message: to the system log when severe
// enough, to the log file when the level is enabled.
void writeLine(int level, const std::string* tag, const char* text, size_t n) {
  LogState& st = state();
  if (level <= st.syslogThreshold.load(std::memory_order_relaxed)) {
    std::string copy(text, n);
    syslog(std::min(std::max(level, 0), LOG_DEBUG), "%s", copy.c_str());
  }
  const int fd = st.fd.load(std::memory_order_relaxed);
  if (!Log::isEnabled(level) || fd < 0) return;
  std::string prefix;
  struct iovec iov[3];
  int count = 0;
  if (st.prefix.load(std::memory_order_relaxed)) {
    prefix = buildPrefix(level, tag);
    iov[count++] = {const_cast<char*>(prefix.data()), prefix.size()};
  }
  iov[count++] = {const_cast<char*>(text), n};
  static char newline[] = "\n";
  if (text[n - 1] != '\n') iov[count++] = {newline, 1};
  writeAll(fd, iov, count);
}

// Renames the log file with its status-change time as suffix and reopens the
// path on the same descriptor number, which every thread keeps using.
int rollOver() {
  LogState& st = state();
  const std::string path = Log::filePath();
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  const int fd = st.fd.load(std::memory_order_relaxed);
  struct stat sb;
  if (fstat(fd, &sb) != 0) return -1;
  struct tm tmv;
  localtime_r(&sb.st_ctime, &tmv);
  char suffix[64];
  strftime(suffix, sizeof suffix, "-%F-%H:%M:%S", &tmv);
  const std::string rotated = path + suffix;

  MutexGuard guard(&st.lock);
  if (::rename(path.c_str(), rotated.c_str()) != 0) return -1;
  int fresh = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                     0640);
  if (fresh < 0) return -1;
  // dup2 clears close-on-exec on the target; keep whatever it had.
  const int flags = fcntl(fd, F_GETFD);
  if (::dup2(fresh, fd) < 0) {
    int saved = errno;
    ::close(fresh);
    errno = saved;
    return -1;
  }
  if (flags >= 0) fcntl(fd, F_SETFD, flags);
  ::close(fresh);
  if (st.redirectStd.load(std::memory_order_relaxed)) {
    // Failures cannot be logged under the log lock; the streams then keep
    // the old file, which still works until it is removed.
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
  }
  return 0;
}

void alert(const std::string& text) {
  Log::get() << LogLevel(LOG_ALERT) << text << endlog;
}

// The working directory; empty if it cannot be read.
std::string currentDirectory() {
  std::vector<char> buf(256);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

// Rotation reopens the log by its path long after start-up, when the daemon
// has changed directory; a relative path would then name another file.
std::string absolutePath(const char* path) {
  if (path[0] == '/') return path;
  const std::string cwd = currentDirectory();
  if (cwd.empty()) return path;
  return cwd == "/" ? cwd + path : cwd + "/" + path;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and the per-thread stream.

void Log::createCurrentKey() {
  int rc = pthread_key_create(&gCurrentKey, &Log::destroyAutoLog);
  if (rc != 0) {
    errno = rc;
    std::perror("pthread_key_create");
    std::exit(1);
  }
}

pthread_key_t Log::currentKey() {
  pthread_once(&gCurrentOnce, &Log::createCurrentKey);
  return gCurrentKey;
}

Log::Log(const char* name, const char* path)
    : std::streambuf(), std::ostream(this) {
  LogState& st = state();
  if (filePath().empty()) {
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
      std::fprintf(stderr, "open log file %s: %s\n", path,
                   std::strerror(errno));
      std::exit(1);
    }
    st.fd.store(fd, std::memory_order_relaxed);
    setFilePath(absolutePath(path));
  }
  init(name);
}

Log::Log(const char* name, int fd) : std::streambuf(), std::ostream(this) {
  int none = -1;
  state().fd.compare_exchange_strong(none, fd, std::memory_order_relaxed);
  init(name);
}

void Log::init(const char* name) {
  _inMessage = false;
  _openedSyslog = false;
  _autoCreated = false;
  iword(levelSlot()) = kDefaultLevel;
  pword(tagSlot()) = nullptr;
  setp(nullptr, nullptr);
  if (name != nullptr) {
    openlog(name, LOG_PID, LOG_DAEMON);
    setlogmask(getMask());
    _openedSyslog = true;
  }
}

Log::~Log() {
  if (_inMessage) {
    flushBuffer();
    releaseMessage();
  }
  delete static_cast<std::string*>(pword(tagSlot()));
  pword(tagSlot()) = nullptr;
  if (_openedSyslog) closelog();
  if (pthread_getspecific(currentKey()) == this) {
    pthread_setspecific(currentKey(), nullptr);
  }
}

void Log::destroyAutoLog(void* p) {
  Log* log = static_cast<Log*>(p);
  if (log->_autoCreated) delete log;
}

Log& Log::get() {
  Log* log = static_cast<Log*>(pthread_getspecific(currentKey()));
  if (log == nullptr) {
    log = new Log(nullptr, 1);
    log->_autoCreated = true;
    pthread_setspecific(currentKey(), log);
  }
  return *log;
}

void Log::makeCurrent() {
  Log* old = static_cast<Log*>(pthread_getspecific(currentKey()));
  if (old == this) return;
  pthread_setspecific(currentKey(), this);
  if (old != nullptr && old->_autoCreated) delete old;
}

// ---------------------------------------------------------------------------
// Messages.

int Log::level() const {
  return static_cast<int>(const_cast<Log*>(this)->iword(levelSlot()));
}

std::string Log::threadName() const {
  const auto* tag =
      static_cast<const std::string*>(const_cast<Log*>(this)->pword(tagSlot()));
  return tag ? *tag : std::string();
}

void Log::setThreadName(const std::string& name) {
  auto*& slot = reinterpret_cast<std::string*&>(pword(tagSlot()));
  delete slot;
  slot = name.empty() ? nullptr : new std::string(name);
}

void Log::beginMessage(int level) {
  LogState& st = state();
  st.lock.Lock();  // aborts on a second LogLevel before endlog
  _inMessage = true;
  clear();
  setp(st.buffer, st.buffer + kLineBufferSize);
  iword(levelSlot()) = level;
}

void Log::endMessage() {
  NORV_ASSERT_TEXT(_inMessage, "endlog without LogLevel");
  // The write adds the newline when the text lacks one, so a message that
  // ends in a newline, or exactly fills the buffer, still makes one line.
  // An empty message still makes a (prefix-only) line.
  if (pptr() == pbase()) sputc('\n');
  try {
    flushBuffer();
  } catch (...) {
    releaseMessage();
    throw;
  }
  releaseMessage();
}

void Log::cutShort() noexcept {
  // A cancellation point in the write would start an unwind inside the
  // destructor that called us, which ends the process.
  int cancelState;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
  try {
    // The interrupted insertion may have left the stream failed; the marker
    // goes to the buffer directly.
    clear();
    sputn(LogMessage::kCutShortMarker, sizeof LogMessage::kCutShortMarker - 1);
    flushBuffer();
  } catch (...) {
    // Nowhere to report it; what matters is that the lock goes.
  }
  releaseMessage();
  pthread_setcancelstate(cancelState, nullptr);
}

void Log::releaseMessage() {
  iword(levelSlot()) = kDefaultLevel;
  setp(nullptr, nullptr);
  _inMessage = false;
  state().lock.Unlock(true);
}

void Log::flushBuffer() {
  char* begin = pbase();
  if (begin == nullptr || pptr() == begin) return;
  writeLine(level(), static_cast<const std::string*>(pword(tagSlot())), begin,
            static_cast<size_t>(pptr() - begin));
  setp(begin, begin + kLineBufferSize);
}

int Log::overflow(int c) {
  // Outside a message the stream has no buffer and text is dropped: writing
  // it would race with the message of the thread that holds the lock.
  if (!_inMessage) return std::streambuf::traits_type::not_eof(c);
  flushBuffer();
  if (!std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof())) {
    *pptr() = std::streambuf::traits_type::to_char_type(c);
    pbump(1);
  }
  return std::streambuf::traits_type::not_eof(c);
}

int Log::sync() {
  if (_inMessage) flushBuffer();
  return 0;
}

std::ostream& operator<<(std::ostream& os, const LogThreadName& n) {
  if (Log* log = dynamic_cast<Log*>(&os)) log->setThreadName(n.name());
  return os;
}

std::ostream& endlog(std::ostream& os) {
  if (Log* log = dynamic_cast<Log*>(&os)) {
    log->endMessage();
  } else {
    os << '\n';
    os.flush();
  }
  return os;
}

// ---------------------------------------------------------------------------
// Settings.

int Log::setMask(int mask) {
  int old = state().mask.exchange(mask, std::memory_order_relaxed);
  setlogmask(mask);
  return old;
}

int Log::getMask() { return state().mask.load(std::memory_order_relaxed); }

bool Log::isEnabled(int level) {
  if (level < 0 || level > 31) return false;
  return (static_cast<unsigned>(getMask()) & (1u << level)) != 0;
}

void Log::setSyslogThreshold(int level) {
  state().syslogThreshold.store(level, std::memory_order_relaxed);
}

int Log::getSyslogThreshold() {
  return state().syslogThreshold.load(std::memory_order_relaxed);
}

void Log::setPrefix(bool on) {
  state().prefix.store(on, std::memory_order_relaxed);
}
void Log::setShowPid(bool on) {
  state().showPid.store(on, std::memory_order_relaxed);
}
void Log::setShowTid(bool on) {
  state().showTid.store(on, std::memory_order_relaxed);
}

int Log::setFileDescriptor(int fd) {
  return state().fd.exchange(fd, std::memory_order_relaxed);
}

int Log::getFileDescriptor() {
  return state().fd.load(std::memory_order_relaxed);
}

void Log::setFilePath(const std::string& path) {
  LogState& st = state();
  MutexGuard guard(&st.pathMutex);
  st.path = path;
}

std::string Log::filePath() {
  LogState& st = state();
  MutexGuard guard(&st.pathMutex);
  return st.path;
}

std::string Log::fileBaseName() {
  const std::string path = filePath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Log::fileDirectory() {
  const std::string path = filePath();
  const size_t slash = path.rfind('/');
  if (slash == 0) return "/";
  if (slash != std::string::npos) return path.substr(0, slash);
  return currentDirectory();
}

void Log::redirectStandardStreams() {
  LogState& st = state();
  std::fflush(stdout);
  std::fflush(stderr);
  const int fd = getFileDescriptor();
  if (fd < 0) return;
  int err = 0;
  {
    // Under the lock so that a roll-over cannot swap the file in between.
    MutexGuard guard(&st.lock);
    st.redirectStd.store(true, std::memory_order_relaxed);
    if (::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
      err = errno;
    }
  }
  if (err != 0) {
    alert("redirectStandardStreams: dup2(" + std::to_string(fd) + ") error: " +
          std::strerror(err));
  }
}

// ---------------------------------------------------------------------------
// Rotation and the XML form.

int Log::logRotate() {
  Norv_Properties& props = norvProperties();
  const int sizeLimit = props.getInt("log_size_limit");
  const int fileLimit = props.getInt("log_file_limit");

  if (sizeLimit != 0 && sizeLimit < kMinLogSizeLimit) {
    alert("logRotate: configuration file log_size_limit value is invalid, "
          "minimum value is " + std::to_string(kMinLogSizeLimit));
    errno = EINVAL;
    return -1;
  }
  if (fileLimit < 0) {
    alert("logRotate: configuration file log_file_limit value is invalid, "
          "minimum value is " + std::to_string(kMinLogFileLimit));
    errno = EINVAL;
    return -1;
  }
  const std::string path = filePath();
  if (path.empty()) {
    alert("logRotate: invalid log file name");
    errno = EINVAL;
    return -1;
  }

  if (sizeLimit != 0) {
    struct stat sb;
    if (fstat(getFileDescriptor(), &sb) != 0) {
      int saved = errno;
      alert(std::string("logRotate fstat error: ") + std::strerror(saved));
      errno = saved;
      return -1;
    }
    if (sb.st_size > sizeLimit && rollOver() != 0) {
      // Without this line the caller would switch rotation off silently.
      int saved = errno;
      alert("logRotate: can't roll over " + path + ": " +
            std::strerror(saved));
      errno = saved;
      return -1;
    }
  }

  if (fileLimit != 0) {
    const std::string dir = fileDirectory();
    const std::string base = fileBaseName();
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
      int saved = errno;
      alert("logRotate opendir(" + dir + ") error: " + std::strerror(saved));
      errno = saved;
      return -1;
    }
    std::vector<std::string> old;
    while (struct dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > base.size() && name.compare(0, base.size(), base) == 0) {
        old.push_back(name);
      }
    }
    closedir(d);
    const size_t keep = static_cast<size_t>(fileLimit - 1);
    if (old.size() > keep) {
      // The date suffix makes byte order the age order.
      std::sort(old.begin(), old.end());
      const size_t remove = old.size() - keep;
      for (size_t i = 0; i < remove; ++i) {
        const std::string victim = dir + "/" + old[i];
        if (::unlink(victim.c_str()) != 0) {
          int saved = errno;
          alert("logRotate: can't remove " + victim + ", " +
                std::to_string(saved));
          errno = saved;
          return -1;
        }
        Log::get() << LogLevel(LOG_NOTICE) << "logRotate: removed " << victim
                   << endlog;
      }
    }
  }
  return 0;
}

void Log::logXML(std::ostream& out, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    alert("logXML can't open log file: " + path + " - " +
          std::strerror(errno));
    return;
  }
  logXML(out, path, fd);
  ::close(fd);
}

void Log::logXML(std::ostream& out, const std::string& path, int fd) {
  out << "<log_file name='" << path << "' >\n";
  out << "<![CDATA[\n";
  // Every line of the file ends with a newline in the element, the last
  // one too.
  char buf[8192];
  char lastByte = '\n';
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.write(buf, n);
    lastByte = buf[n - 1];
  }
  if (lastByte != '\n') out << '\n';
  out << "]]>\n";
  out << "</log_file >\n";
}
