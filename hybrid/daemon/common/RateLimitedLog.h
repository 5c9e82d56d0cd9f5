#ifndef NORV_COMMON_RATELIMITEDLOG_H
#define NORV_COMMON_RATELIMITEDLOG_H

#include <cstdint>
#include <string>

// A log line that may repeat very fast (an accept loop out of descriptors,
// refused connections): the first occurrence is written at once, later ones
// at most once per interval, each saying how many were left out since the
// last one written. Used by one thread.
class RateLimitedLog {
 public:
  RateLimitedLog(int level, int intervalSeconds);
  RateLimitedLog(const RateLimitedLog&) = delete;
  RateLimitedLog& operator=(const RateLimitedLog&) = delete;

  // Writes `text` now or counts it as left out.
  void write(const std::string& text);

 private:
  const int _level;
  const int64_t _intervalMs;
  int64_t _lastMs = 0;  // monotonic time of the last line written; 0 = none
  uint64_t _suppressed = 0;
};

#endif
