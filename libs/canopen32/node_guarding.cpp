#include "node_guarding.h"

#include "cia301/cob_id.h"
#include "cia301/nmt.h"

namespace canopen32 {

Request NodeGuarding::set(Now now, uint8_t node, Duration guardTime, uint8_t factor) {
  const bool on = guardTime.count() != 0 && factor != 0;
  return restartSupervision<GuardingReport>(
      context_, nodes_, guarded_, node, on, [&](Node& guarded) {
        guarded.state = State::activated;
        guarded.lifeTime = guardTime * factor;
        guarded.requests.start(now.steady, guardTime, Duration{0});
        guarded.last.silenceEnds.arm(now.steady + guarded.lifeTime + Duration{1});
        context_.emit(GuardingReport{node, GuardingEvent::activated, std::nullopt});
      });
}

void NodeGuarding::handle(Now now, uint8_t node, const canbus::Frame& frame) {
  if (frame.remote || frame.length != 1) return;
  if (!requestOut_[node]) return;
  requestOut_[node] = false;
  Node& guarded = nodes_[node];
  guarded.awaiting = false;
  const uint8_t toggle = (frame.data[0] & cia301::kGuardingToggle) != 0 ? 1 : 0;
  const auto nmt = static_cast<uint8_t>(frame.data[0] & ~cia301::kGuardingToggle);
  const bool toggleOk = toggle == expectedToggle_[node];
  expectedToggle_[node] = toggle ^ 1;       // follows the node also after a toggle error
  if (guarded.state == State::off) return;  // the reply to a request sent before switch-off
  if (!toggleOk) {
    context_.emit(GuardingReport{node, GuardingEvent::toggleError, cia301::nmtState(nmt)});
    return;
  }
  onGoodReply(now, node, nmt);
}

void NodeGuarding::onGoodReply(Now now, uint8_t node, uint8_t nmt) {
  Node& guarded = nodes_[node];
  const bool report =
      guarded.last.take(guarded.state == State::answering, nmt, now.steady, guarded.lifeTime);
  guarded.state = State::answering;
  if (report) {
    context_.emit(GuardingReport{node, GuardingEvent::stateChanged, cia301::nmtState(nmt)});
  }
}

void NodeGuarding::onMissedReply(uint8_t node) {
  Node& guarded = nodes_[node];
  switch (guarded.state) {
    case State::activated:
    case State::answering: guarded.state = State::missing; break;
    case State::lifeElapsed: guarded.state = State::lost; break;
    default: return;  // reported already
  }
  context_.emit(GuardingReport{node, GuardingEvent::responseMissed, std::nullopt});
}

void NodeGuarding::onLifeTimeElapsed(uint8_t node) {
  Node& guarded = nodes_[node];
  guarded.state = guarded.state == State::missing ? State::lost : State::lifeElapsed;
  context_.emit(GuardingReport{node, GuardingEvent::lifeTimeElapsed, std::nullopt});
}

void NodeGuarding::restartToggle(uint8_t node) {
  if (node == 0) {
    expectedToggle_.fill(0);
  } else if (cia301::isNodeId(node)) {
    expectedToggle_[node] = 0;
  }
}

void NodeGuarding::tick(Now now) {
  guarded_.forEach([&](uint8_t node) {
    Node& guarded = nodes_[node];
    if (guarded.state == State::off) return;
    // The node can only answer the requests it gets: while it has answered every request, one
    // that the master sends late (its own loop ran late) moves the end of the life time as much
    // later. A node that left a request unanswered gets no such grace.
    if (const auto due = guarded.requests.next(); due && now.steady > *due && !guarded.awaiting) {
      guarded.last.silenceEnds.postpone(now.steady - *due);
    }
    if (guarded.last.silenceEnds.expire(now.steady)) onLifeTimeElapsed(node);
    if (!guarded.requests.due(now.steady)) return;
    if (guarded.awaiting) onMissedReply(node);
    guarded.awaiting = true;
    requestOut_[node] = true;
    context_.send(cia301::kErrorControlBase + node, {}, true);
  });
}

std::optional<Duration> NodeGuarding::nextDeadline() const {
  // The next request, and the moment the life time has passed without a good reply.
  std::optional<Duration> next;
  guarded_.forEach([&](uint8_t node) {
    const Node& guarded = nodes_[node];
    next = earliest(next, guarded.requests.next());
    next = earliest(next, guarded.last.silenceEnds.next());
  });
  return next;
}

}  // namespace canopen32
