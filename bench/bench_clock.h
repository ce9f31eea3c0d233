// A clock's reading in seconds: CLOCK_MONOTONIC for wall time, CLOCK_PROCESS_CPUTIME_ID and
// CLOCK_THREAD_CPUTIME_ID for the CPU the process or the calling thread used.
#pragma once

#include <time.h>

inline double clockSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
