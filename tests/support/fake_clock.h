// Time for a protocol core under test, moved on by the test alone: steady time for deadlines and
// wall time for what carries the date, both advancing together. Nothing ever sleeps.
#pragma once

#include <chrono>

#include "protocol_core/core.h"

namespace test_kit {

using protocol_core::Duration;
using protocol_core::Now;

class FakeClock {
 public:
  // 1000 s of steady time (far from zero, so that "a moment ago" is a valid time) and
  // 2024-01-01 00:00:00 UTC.
  static constexpr Now kDefaultStart{std::chrono::seconds(1000), std::chrono::seconds(1704067200)};

  explicit FakeClock(Now start = kDefaultStart) : start_(start) {}

  Now now() const { return {start_.steady + elapsed_, start_.wall + wallStep_ + elapsed_}; }
  // Steady time now, as a core's deadlines are given.
  Duration steady() const { return start_.steady + elapsed_; }
  const Now& start() const { return start_; }
  Duration elapsed() const { return elapsed_; }

  void advance(Duration step) { elapsed_ += step; }
  // Sets the time to `since` after the start (also back, for tests that replay a scenario).
  void setElapsed(Duration since) { elapsed_ = since; }
  // The wall clock is set (by hand, by NTP): it jumps by `by`, the steady clock does not.
  void stepWall(Duration by) { wallStep_ += by; }

 private:
  Now start_;
  Duration elapsed_{0};
  Duration wallStep_{0};
};

}  // namespace test_kit
