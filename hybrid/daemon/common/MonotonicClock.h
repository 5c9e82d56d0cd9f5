#ifndef NORV_COMMON_MONOTONICCLOCK_H
#define NORV_COMMON_MONOTONICCLOCK_H

#include <cstdint>

// Milliseconds of the system's monotonic clock, for deadlines and intervals
// that must not jump with the wall clock. Thread-safe.
int64_t monotonicMs();

#endif
