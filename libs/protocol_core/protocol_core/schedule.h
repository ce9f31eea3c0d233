// Due times a service keeps once: the check in its tick and the deadline it gives for the next
// run come from the same stored value.
#pragma once

#include <algorithm>
#include <optional>

#include "protocol_core/core.h"

namespace protocol_core {

// One moment something is due; nothing while disarmed.
class Deadline {
 public:
  void arm(Duration at) { at_ = at; }
  void disarm() { at_.reset(); }
  bool armed() const { return at_.has_value(); }
  // Moves an armed moment later by `by`.
  void postpone(Duration by) {
    if (at_) *at_ += by;
  }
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

// The schedule of a message a service sends on its own, once per period: a SYNC, a TIME stamp,
// a node guarding request, a transmit PDO's event timer. CiA 301 gives each its period as the
// interval between two messages, and a PDO's inhibit time as the least time between two of its
// transmissions. A loop that runs late can only send late; the rule for what follows:
//   - Sends fall on a grid (the first due time + k x period). While loops run on time, each send
//     is the next slot of the grid, so jitter never adds up to drift.
//   - After a send, the next due time is the first slot of the grid that lies at least half a
//     period after the actual send. A late send keeps its own slot when it is less than half a
//     period late, and otherwise gives up the slots it ran into: no consumer ever sees two
//     messages less than half a period apart (a synchronous node answering twice, a guarding
//     request before the node could answer the last), and a long stall brings no burst.
//   - A minimum gap (the inhibit time) holds from the actual send: the next due time is never
//     earlier, whatever the grid says.
class Periodic {
 public:
  // The first send `firstAfter` from `now`, then every `period` (at least 1 us), never two
  // sends closer than `minGap`.
  void start(Duration now, Duration period, Duration firstAfter, Duration minGap = Duration{0}) {
    period_ = std::max(period, Duration{1});
    minGap_ = minGap;
    slot_ = now + firstAfter;
    due_ = slot_;
  }
  void stop() { due_.reset(); }
  bool running() const { return due_.has_value(); }
  // The next due time, nothing while stopped.
  std::optional<Duration> next() const { return due_; }

  // True when a message is due at `now`; the caller sends it at `now`, and the next due time
  // follows the rule above.
  bool due(Duration now) {
    if (!due_ || now < *due_) return false;
    const Duration earliestSlot = now + period_ / 2;
    Duration slot = slot_ + period_;
    if (slot < earliestSlot) {
      const auto missed = (earliestSlot - slot + period_ - Duration{1}) / period_;
      slot += missed * period_;
    }
    slot_ = slot;
    due_ = std::max(slot, now + minGap_);
    return true;
  }

 private:
  Duration period_{1};
  Duration minGap_{0};
  Duration slot_{0};  // the grid slot of the next send
  std::optional<Duration> due_;
};

}  // namespace protocol_core
