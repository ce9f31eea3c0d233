#include "line_time.h"

#include <algorithm>
#include <thread>

namespace serial_port {

std::chrono::nanoseconds characterTime(const LineSettings& settings) {
  if (settings.baudRate == 0) return std::chrono::nanoseconds{0};
  // In half bits, for one and a half stop bits: start bit, data bits, parity bit, stop bits.
  int64_t halfBits = 2 * (1 + settings.dataBits + (settings.parity == Parity::kNone ? 0 : 1));
  switch (settings.stopBits) {
    case StopBits::kOne: halfBits += 2; break;
    case StopBits::kOneAndHalf: halfBits += 3; break;
    case StopBits::kTwo: halfBits += 4; break;
  }
  return std::chrono::nanoseconds(halfBits * 1'000'000'000 / (2 * int64_t{settings.baudRate}));
}

void LineTime::handedOver(LineClock::time_point at, size_t count) {
  freeAt_ = std::max(freeAt_, at) + characterTime_ * static_cast<int64_t>(count);
}

bool waitUntilFree(const LineTime& line, WriteDeadline deadline) {
  if (deadline && *deadline < line.freeAt()) {
    std::this_thread::sleep_until(*deadline);
    return false;
  }
  std::this_thread::sleep_until(line.freeAt());
  return true;
}

}  // namespace serial_port
