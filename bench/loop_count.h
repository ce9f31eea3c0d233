// Counts the calls of the driver library's kcoLoop: one per pump of the program, and the waits of
// its blocking SDO transfers. The benchmark links with -Wl,--wrap=kcoLoop, so every call comes
// here first; include this header in the benchmark's one source file.
#pragma once

#include <atomic>
#include <cstdint>

inline std::atomic<long> gLoops{0};

extern "C" uint16_t __real_kcoLoop(void);
extern "C" uint16_t __wrap_kcoLoop(void) {
  ++gLoops;
  return __real_kcoLoop();
}
