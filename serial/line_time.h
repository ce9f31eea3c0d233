// The time a serial line takes to send what the port wrote. A device may report its output
// queue empty long before the line has sent it (a pseudo-terminal always does, USB adapters
// with buffers of their own do, a UART's FIFO is never counted), so the port keeps its own
// account: each character takes its start bit, data bits, parity bit and stop bits at the bit
// rate, and the line is busy until everything handed to it has had that time.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "line_settings.h"

namespace serial_port {

using LineClock = std::chrono::steady_clock;
// The moment a write must end by; none: as long as it takes.
using WriteDeadline = std::optional<LineClock::time_point>;

// One character's time on the line with these settings (12 bit times, 2.5 ms, for 4800 bit/s
// with 8 data bits, even parity and 2 stop bits); zero for a bit rate of 0.
std::chrono::nanoseconds characterTime(const LineSettings& settings);

class LineTime {
 public:
  void setCharacterTime(std::chrono::nanoseconds time) { characterTime_ = time; }
  std::chrono::nanoseconds characterTime() const { return characterTime_; }
  // `count` characters were handed to the device at `at`: they go on the line once it has sent
  // what it had.
  void handedOver(LineClock::time_point at, size_t count);
  // Everything handed over is sent (the device's queues were discarded, or it was reopened).
  void clear(LineClock::time_point now) { freeAt_ = now; }
  // When the line has sent everything handed over.
  LineClock::time_point freeAt() const { return freeAt_; }

 private:
  std::chrono::nanoseconds characterTime_{0};
  LineClock::time_point freeAt_{};
};

// Sleeps until the line is free; false when the deadline comes first (it has passed then).
bool waitUntilFree(const LineTime& line, WriteDeadline deadline);

}  // namespace serial_port
