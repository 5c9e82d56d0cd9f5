#ifndef NORV_COMMON_LOGMESSAGE_H
#define NORV_COMMON_LOGMESSAGE_H

#include <ios>
#include <ostream>

class Log;
class LogLevel;

// One message being written: what `stream << LogLevel(level)` returns. It
// forwards every further insertion (values, manipulators, LogThreadName,
// endlog) to the stream. On a Log the message holds the process-wide log
// lock from LogLevel to endlog, and this object is the scope of that hold:
// if it goes while the message is still open (an exception thrown by an
// argument or an inserter, or a missing endlog), its destructor writes what
// was buffered followed by kCutShortMarker and releases the lock, so the
// thread and every other thread can go on logging.
//
// Lives only inside the one expression that writes the message, in the
// thread that made it; neither copied nor moved (it is returned through
// guaranteed copy elision). On a stream that is not a Log it only forwards.
class [[nodiscard]] LogMessage {
 public:
  // Ends the text of a message that was cut short.
  static constexpr const char kCutShortMarker[] = "...(message cut short)";

  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  LogMessage(LogMessage&&) = delete;
  LogMessage& operator=(LogMessage&&) = delete;

  template <class T>
  LogMessage& operator<<(const T& value) {
    *_stream << value;
    return *this;
  }
  // endlog, std::endl, std::flush.
  LogMessage& operator<<(std::ostream& (*manip)(std::ostream&));
  // std::hex, std::dec, std::showbase, ...
  LogMessage& operator<<(std::ios_base& (*manip)(std::ios_base&));
  LogMessage& operator<<(std::basic_ios<char>& (*manip)(std::basic_ios<char>&));
  // Starts the next message on this stream; aborts, as a LogLevel always
  // has, while this thread's message is still open. The new message is
  // scoped by this same object.
  LogMessage& operator<<(const LogLevel& level);

 private:
  friend LogMessage operator<<(std::ostream& os, const LogLevel& l);
  // Opens a message at `level` when `stream` is a Log.
  LogMessage(std::ostream& stream, int level);

  std::ostream* _stream;
  Log* _log;  // null when the stream is not a Log
};

#endif
