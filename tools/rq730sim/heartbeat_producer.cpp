/*
 * Keeps the producer time and the next due point. Both tick and onStateChange go through beat,
 * which sends the state and restarts the period from the current moment.
 */
#include "rq730sim/heartbeat_producer.h"

#include "rq730sim/nmt_slave.h"

namespace rq730sim {

void HeartbeatProducer::setTime(uint16_t ms, Duration now) {
  time_ = ms;
  next_ = now + Milliseconds(ms);
}

canbus::Frame HeartbeatProducer::beat(cia301::NmtState state, Duration now) {
  // With a producer time of 1000 ms, a tick at 2300 ms that was due at 2000 ms sends one
  // heartbeat, and the next is due at 3300 ms.
  next_ = now + Milliseconds(time_);
  return errorControlFrame(nodeId_, static_cast<uint8_t>(state));
}

std::optional<canbus::Frame> HeartbeatProducer::onStateChange(cia301::NmtState previous,
                                                              cia301::NmtState next, Duration now) {
  // A change of state whose previous state is boot-up gives no heartbeat here.
  if (time_ == 0 || previous == cia301::NmtState::bootUp) return std::nullopt;
  return beat(next, now);
}

std::optional<canbus::Frame> HeartbeatProducer::tick(cia301::NmtState state, Duration now) {
  if (time_ == 0 || now < next_) return std::nullopt;
  return beat(state, now);
}

std::optional<Duration> HeartbeatProducer::deadline() const {
  if (time_ == 0) return std::nullopt;
  return next_;
}

}  // namespace rq730sim
