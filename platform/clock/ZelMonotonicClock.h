// The monotonic clock that the heap's log times, the pools' idle times and the shared surfaces' idle
// times are measured on: seconds since an unspecified start, never going back.
#pragma once

#include <time.h>

inline double ZelMonotonicClock_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
