// Node guarding master: every guard time a remote frame on 0x700 + node; the node answers DLC 1,
// bits 0..6 its NMT state, bit 7 a toggle that starts at 0 and alternates. Reports:
//   switch-on                                  -> activated (NMT unknown)
//   first reply, a changed NMT state, or the
//   first good reply after a miss              -> state changed with the node's NMT state
//   a request went unanswered                  -> response missed, once per run of misses
//   guard time x life time factor without a
//   good reply                                 -> life time elapsed, once until a reply comes
//   a reply with the wrong toggle              -> toggle error; the reply does not count and
//                                                 the expected toggle follows the node again
// The toggle is the node's: it restarts at 0 only when the node boots (its boot-up message) or
// the master sends it an NMT reset (node or communication), never when the master switches
// guarding off and on again, so the expected toggle of each node outlives its guarding runs. A
// reply to a request sent before guarding was switched off still moves it on, without a report.
// Guard time or factor 0 switches guarding off (CiA 301: guarding is not active then).
// Requests follow protocol_core::Periodic; while the node has answered every request, one the
// master sends late moves the end of the life time as much later (the node could not answer a
// request it had not got).
//
// Each guarded node is in one state, which says what has been reported since its last good
// reply:
//   activated    no good reply yet, nothing missed
//   answering    the last reply was good (its NMT state is known)
//   missing      a request went unanswered (reported), the life time has not run out
//   lifeElapsed  the life time ran out (reported) while replies came, but with the wrong toggle
//   lost         both reported
// A good reply leads from every state to answering, with a report unless the state was
// answering already with the same NMT state.
#pragma once

#include <array>
#include <optional>

#include "protocol_core/schedule.h"
#include "service_context.h"
#include "supervision.h"

namespace canopen32 {

class NodeGuarding {
 public:
  explicit NodeGuarding(Context& context) : context_(context) {}

  // Guards the node, or switches it off (guard time or factor 0). Node 0 with guarding off
  // switches all nodes off.
  Request set(Now now, uint8_t node, Duration guardTime, uint8_t factor);
  // A frame of the node's error control COB-ID that is no boot-up: taken when it is a reply to
  // a request.
  void handle(Now now, uint8_t node, const canbus::Frame& frame);
  // The node's boot-up message, or an NMT reset the master sent to it (0: to all nodes).
  void restartToggle(uint8_t node);
  void tick(Now now);
  // When tick next has something to do: a request is due or a life time runs out.
  std::optional<Duration> nextDeadline() const;

 private:
  enum class State { off, activated, answering, missing, lifeElapsed, lost };
  struct Node {
    State state = State::off;
    Duration lifeTime{0};
    protocol_core::Periodic requests;
    // The last good reply; the end of its life time is disarmed once reported, until the next.
    LastSign last;
    bool awaiting = false;  // a request of this run is unanswered
  };

  void onGoodReply(Now now, uint8_t node, uint8_t nmt);
  void onMissedReply(uint8_t node);
  void onLifeTimeElapsed(uint8_t node);

  Context& context_;
  std::array<Node, kNodeSlots> nodes_{};
  NodeSet guarded_;  // the nodes switched on
  // Per node across runs: the toggle its next reply must carry, and whether a request (of any
  // run) is still unanswered.
  std::array<uint8_t, kNodeSlots> expectedToggle_{};
  std::array<bool, kNodeSlots> requestOut_{};
};

}  // namespace canopen32
