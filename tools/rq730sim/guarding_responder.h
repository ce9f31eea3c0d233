// The node guarding responder: a remote request on 0x700 + node is answered with the NMT state
// and a toggle bit (bit 7) that starts at 0 and alternates with every reply. Life guarding: once
// the master guards the node, guard time (0x100C, ms) × life time factor (0x100D) without a
// request is a lost life guard, reported once (the core sends EMCY 0x8130) until the next request.
#pragma once

#include <cstdint>
#include <optional>

#include "canbus/frame.h"
#include "cia301/nmt.h"
#include "protocol_core/schedule.h"
#include "rq730sim/simulator.h"

namespace rq730sim {

class GuardingResponder {
 public:
  explicit GuardingResponder(uint8_t nodeId) : nodeId_(nodeId) {}

  uint16_t guardTime() const { return guardTime_; }
  uint8_t lifeTimeFactor() const { return lifeTimeFactor_; }
  void setGuardTime(uint16_t ms);
  void setLifeTimeFactor(uint8_t factor);
  // Reset communication: guarding off, toggle 0, not guarded.
  void reset();

  // A guarding request at `now`: the reply.
  canbus::Frame onRequest(cia301::NmtState state, Duration now);
  // True once when the life time has run out at `now`.
  bool lifeGuardLost(Duration now) { return lifeEnds_.expire(now); }
  std::optional<Duration> deadline() const { return lifeEnds_.next(); }

 private:
  // Lost as soon as more than the life time has passed since the last request; not guarded
  // while guard time or factor is 0 or before the first request.
  void armLifeGuard();

  uint8_t nodeId_;
  uint16_t guardTime_ = 0;
  uint8_t lifeTimeFactor_ = 0;
  uint8_t toggle_ = 0;
  std::optional<Duration> lastRequest_;
  protocol_core::Deadline lifeEnds_;
};

}  // namespace rq730sim
