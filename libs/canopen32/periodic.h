// A producer that one request switches on and off and that sends once per period, the first
// message at once (SYNC, TIME).
#pragma once

#include <optional>

#include "protocol_core/schedule.h"
#include "service_context.h"

namespace canopen32 {

class PeriodicProducer {
 public:
  explicit PeriodicProducer(Context& context) : context_(context) {}

  // Switches the producer on with the period, or off (no period, or a period of 0).
  void set(Now now, std::optional<Duration> period) {
    if (!period || period->count() == 0) {
      schedule_.stop();
    } else {
      schedule_.start(now.steady, *period, Duration{0});
    }
  }
  // When the next message is due; nothing while off.
  std::optional<Duration> nextDeadline() const { return schedule_.next(); }

 protected:
  bool due(Now now) { return schedule_.due(now.steady); }
  Context& context_;

 private:
  protocol_core::Periodic schedule_;
};

}  // namespace canopen32
