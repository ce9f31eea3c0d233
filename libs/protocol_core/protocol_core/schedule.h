// Due times a service keeps once: the check in its tick and the deadline it gives for the next
// run come from the same stored value.
#pragma once

#include <optional>

#include "protocol_core/core.h"

namespace protocol_core {

// One moment something is due; nothing while disarmed.
class Deadline {
 public:
  void arm(Duration at) { at_ = at; }
  void disarm() { at_.reset(); }
  bool armed() const { return at_.has_value(); }
  std::optional<Duration> next() const { return at_; }
  // True (and disarmed) when the moment has come.
  bool expire(Duration now) {
    if (!at_ || now < *at_) return false;
    at_.reset();
    return true;
  }

 private:
  std::optional<Duration> at_;
};

// A fixed-period schedule without drift: due times advance by the period; after a long stall it
// restarts from now instead of catching up with a burst.
class Periodic {
 public:
  void start(Duration now, Duration period, Duration firstAfter) {
    period_ = period;
    due_ = now + firstAfter;
  }
  void stop() { due_.reset(); }
  bool running() const { return due_.has_value(); }
  // The next due time, nothing while stopped.
  std::optional<Duration> next() const { return due_; }

  // True (and the next due time set) when a period has come round.
  bool due(Duration now) {
    if (!due_ || now < *due_) return false;
    *due_ += period_;
    if (*due_ <= now) *due_ = now + period_;
    return true;
  }

 private:
  Duration period_{0};
  std::optional<Duration> due_;
};

}  // namespace protocol_core
