// The real clocks as a core's time: what the programs (kcoLoop, rq730sim) pass into their cores.
#pragma once

#include <chrono>

#include "protocol_core/core.h"

namespace protocol_core {

inline Now readClocks() {
  using namespace std::chrono;
  return {duration_cast<Duration>(steady_clock::now().time_since_epoch()),
          duration_cast<Duration>(system_clock::now().time_since_epoch())};
}

// A core's steady time as a point of the steady clock (to sleep until it).
inline std::chrono::steady_clock::time_point steadyPoint(Duration steady) {
  return std::chrono::steady_clock::time_point(steady);
}

}  // namespace protocol_core
