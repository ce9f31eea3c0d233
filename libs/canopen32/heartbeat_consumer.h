// Heartbeat consumer: supervises the heartbeat (0x700 + node, DLC 1, [NMT state]) of nodes.
// Reports changes only, never every beat:
//   switch-on                        -> waiting (NMT unknown), once
//   first beat, or NMT state changes -> running with the node's NMT state
//   no beat for longer than the time -> stopped (NMT unknown), once, until beats come back
// Supervision of a node starts with its first beat; a node that never beats stays "waiting".
#pragma once

#include <array>
#include <optional>

#include "service_context.h"
#include "supervision.h"

namespace canopen32 {

class HeartbeatConsumer {
 public:
  explicit HeartbeatConsumer(Context& context) : context_(context) {}

  // Supervises the node with its consumer time, or switches it off (no time, or a time of 0:
  // the CiA 301 meaning of consumer time 0). Node 0 with no time switches all nodes off.
  Request set(uint8_t node, std::optional<Duration> time);
  // A frame of the node's error control COB-ID (a boot-up counts as a beat with state 0).
  void handle(Now now, uint8_t node, const canbus::Frame& frame);
  void tick(Now now);
  // When tick next has something to do: the earliest time a running node's beat is missing.
  std::optional<Duration> nextDeadline() const;

 private:
  enum class State { off, waiting, running, stopped };
  struct Node {
    State state = State::off;
    Duration time{0};
    // Running: the last beat, and the moment the next one is missing.
    LastSign last;
  };

  Context& context_;
  std::array<Node, kNodeSlots> nodes_{};
  NodeSet supervised_;  // the nodes switched on
};

}  // namespace canopen32
