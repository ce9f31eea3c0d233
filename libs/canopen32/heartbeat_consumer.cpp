/*
 * Tracks, per node, whether heartbeats keep arriving within the consumer time. set switches a node
 * on in the waiting state and reports that; handle moves it to running on each beat, reporting
 * only when LastSign::take says so; tick moves a running node to stopped once its silence deadline
 * expires. nodes_ has a slot for every node, while supervised_ limits tick and nextDeadline to the
 * nodes switched on.
 */
#include "heartbeat_consumer.h"

#include "cia301/nmt.h"

namespace canopen32 {

Request HeartbeatConsumer::set(uint8_t node, std::optional<Duration> time) {
  // Both a missing time and a time of 0 give on == false, so either one switches the node off.
  const bool on = time && time->count() != 0;
  return restartSupervision<HeartbeatReport>(
      context_, nodes_, supervised_, node, on, [&](Node& supervised) {
        supervised.state = State::waiting;
        supervised.time = *time;
        context_.emit(HeartbeatReport{node, HeartbeatEvent::waiting, std::nullopt});
      });
}

void HeartbeatConsumer::handle(Now now, uint8_t node, const canbus::Frame& frame) {
  if (frame.remote || frame.length != 1) return;
  Node& supervised = nodes_[node];
  if (supervised.state == State::off) return;
  // The toggle bit is masked off, so the byte still yields the NMT state; a boot-up byte of 0
  // reads as state 0.
  const auto nmt = static_cast<uint8_t>(frame.data[0] & ~cia301::kGuardingToggle);
  const bool changed =
      supervised.last.take(supervised.state == State::running, nmt, now.steady, supervised.time);
  supervised.state = State::running;
  if (changed) {
    context_.emit(HeartbeatReport{node, HeartbeatEvent::running, cia301::nmtState(nmt)});
  }
}

void HeartbeatConsumer::tick(Now now) {
  supervised_.forEach([&](uint8_t node) {
    Node& supervised = nodes_[node];
    // Only a running node can go silent, so a node that has never beaten stays waiting and is
    // never reported stopped.
    if (supervised.state == State::running && supervised.last.silenceEnds.expire(now.steady)) {
      supervised.state = State::stopped;
      context_.emit(HeartbeatReport{node, HeartbeatEvent::stopped, std::nullopt});
    }
  });
}

std::optional<Duration> HeartbeatConsumer::nextDeadline() const {
  std::optional<Duration> next;
  supervised_.forEach([&](uint8_t node) {
    const Node& supervised = nodes_[node];
    // Waiting and stopped nodes add no deadline, so nothing wakes tick for them.
    if (supervised.state == State::running)
      next = earliest(next, supervised.last.silenceEnds.next());
  });
  return next;
}

}  // namespace canopen32
