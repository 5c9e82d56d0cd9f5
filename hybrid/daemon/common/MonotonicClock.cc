/*
 * Reads CLOCK_MONOTONIC and truncates seconds plus nanoseconds to whole milliseconds.
 */
#include "common/MonotonicClock.h"

#include <time.h>

int64_t monotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
