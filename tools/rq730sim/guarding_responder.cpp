/*
 * Answers guarding requests and keeps the life-guard deadline. Each request records its time and
 * re-arms lifeEnds_. A new guard time or factor re-arms the deadline only while it is already
 * armed, and reset disarms it.
 */
#include "rq730sim/guarding_responder.h"

#include "rq730sim/nmt_slave.h"

namespace rq730sim {

void GuardingResponder::setGuardTime(uint16_t ms) {
  guardTime_ = ms;
  if (lifeEnds_.armed()) armLifeGuard();
}

void GuardingResponder::setLifeTimeFactor(uint8_t factor) {
  lifeTimeFactor_ = factor;
  if (lifeEnds_.armed()) armLifeGuard();
}

void GuardingResponder::reset() {
  guardTime_ = 0;
  lifeTimeFactor_ = 0;
  toggle_ = 0;
  lastRequest_.reset();
  lifeEnds_.disarm();
}

canbus::Frame GuardingResponder::onRequest(cia301::NmtState state, Duration now) {
  lastRequest_ = now;
  armLifeGuard();
  const uint8_t value =
      static_cast<uint8_t>(static_cast<uint8_t>(state) | (toggle_ ? cia301::kGuardingToggle : 0));
  toggle_ ^= 1;
  return errorControlFrame(nodeId_, value);
}

void GuardingResponder::armLifeGuard() {
  if (!lastRequest_ || guardTime_ == 0 || lifeTimeFactor_ == 0) return lifeEnds_.disarm();
  // The extra Duration(1) puts the loss strictly after the life time: a request at t with a guard
  // time of 100 ms and a factor of 3 is lost at t + 300 ms + 1.
  lifeEnds_.arm(*lastRequest_ + Milliseconds(guardTime_) * lifeTimeFactor_ + Duration(1));
}

}  // namespace rq730sim
