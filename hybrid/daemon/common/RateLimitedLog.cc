/*
 * Throttles a repeated log line by monotonic time. A write within the interval after the last
 * written line is only counted, and the next line written reports that count.
 */
#include "common/RateLimitedLog.h"

#include "common/Log.h"
#include "common/MonotonicClock.h"

RateLimitedLog::RateLimitedLog(int level, int intervalSeconds)
    : _level(level), _intervalMs(static_cast<int64_t>(intervalSeconds) * 1000) {}

void RateLimitedLog::write(const std::string& text) {
  const int64_t now = monotonicMs();
  if (_lastMs != 0 && now - _lastMs < _intervalMs) {
    ++_suppressed;
    return;
  }
  if (_suppressed == 0) {
    Log::get() << LogLevel(_level) << text << endlog;
  } else {
    Log::get() << LogLevel(_level) << text << " (" << _suppressed
               << " more since the last report)" << endlog;
  }
  _suppressed = 0;
  _lastMs = now;
}
