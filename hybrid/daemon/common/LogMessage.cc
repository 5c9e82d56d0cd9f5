/*
 * Scopes one log message: construction takes the log lock through beginMessage when the stream is
 * a Log, insertions forward to the stream, and destruction cuts short any message still open.
 */
#include "common/LogMessage.h"

#include "common/Log.h"

LogMessage::LogMessage(std::ostream& stream, int level)
    : _stream(&stream), _log(dynamic_cast<Log*>(&stream)) {
  if (_log != nullptr) _log->beginMessage(level);
}

LogMessage::~LogMessage() {
  // endlog leaves inMessage false, so a finished message is left alone here.
  if (_log != nullptr && _log->inMessage()) _log->cutShort();
}

LogMessage& LogMessage::operator<<(std::ostream& (*manip)(std::ostream&)) {
  manip(*_stream);
  return *this;
}

LogMessage& LogMessage::operator<<(std::ios_base& (*manip)(std::ios_base&)) {
  manip(*_stream);
  return *this;
}

LogMessage& LogMessage::operator<<(
    std::basic_ios<char>& (*manip)(std::basic_ios<char>&)) {
  manip(*_stream);
  return *this;
}

LogMessage& LogMessage::operator<<(const LogLevel& level) {
  if (_log != nullptr) _log->beginMessage(level.level());
  return *this;
}

LogMessage operator<<(std::ostream& os, const LogLevel& l) {
  return LogMessage(os, l.level());
}
