// Switching the supervision of a node (heartbeat consumer, node guarding) on or off, the same
// for both: the node's entry starts afresh and its reports not yet handed out are forgotten, so
// a service switched off or on again does not report what it did before; switching node 0 off
// does so for every node.
#pragma once

#include <array>
#include <cstdint>

#include "node_set.h"
#include "protocol_core/schedule.h"
#include "service_context.h"

namespace canopen32 {

// What a supervised node last showed of itself: its NMT state, and when its silence becomes a
// fault (more than the allowed time after its last sign of life).
struct LastSign {
  uint8_t nmt = 0;
  protocol_core::Deadline silenceEnds;

  // A sign of life at `now` with the node's NMT state; the allowed silence starts again. True
  // when it is news to report: the node was not alive before, or its state changed.
  bool take(bool wasAlive, uint8_t state, Duration now, Duration allowedSilence) {
    const bool news = !wasAlive || nmt != state;
    nmt = state;
    silenceEnds.arm(now + allowedSilence + Duration{1});
    return news;
  }
};

// `switchOn` sets the fresh entry of a node that is switched on (and reports that); `supervised`
// holds the nodes that are switched on.
template <typename Report, typename Node, typename SwitchOn>
Request restartSupervision(Context& context, std::array<Node, kNodeSlots>& nodes,
                           NodeSet& supervised, uint8_t node, bool on, SwitchOn switchOn) {
  if (node == 0 && !on) {
    nodes.fill(Node{});
    supervised.clear();
    context.dropPending<Report>(0);
    return Request::accepted;
  }
  if (!cia301::isNodeId(node)) return Request::badNode;
  nodes[node] = Node{};
  supervised.remove(node);
  context.dropPending<Report>(node);
  if (on) {
    switchOn(nodes[node]);
    supervised.add(node);
  }
  return Request::accepted;
}

}  // namespace canopen32
