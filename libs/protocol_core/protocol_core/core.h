// A protocol core speaks a CAN protocol without a single OS call: frames and the time come in,
// frames go out through a FrameSink, and it says when it next needs to run. The master engine of
// the driver library and the simulated module are both cores; kcoLoop, rq730sim's channel
// adapter, the lock-step runner of the tests and the fuzz harnesses drive them the same way:
//
//   core.onFrame(now, frame)   for every received frame
//   core.tick(now)             after the frames of one instant: runs what is due
//   core.nextDeadline()        when tick next has something to do if no frame arrives
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include "canbus/frame.h"

namespace protocol_core {

// Steady time since the steady clock's epoch, and durations, in whole microseconds.
using Duration = std::chrono::microseconds;

// The time passed into a core by whoever drives it: steady time for every deadline, wall time
// (since the Unix epoch) only for what carries the date. A core never reads a clock itself.
struct Now {
  Duration steady{0};
  Duration wall{0};
};

// The earlier of two optional deadlines.
inline std::optional<Duration> earliest(std::optional<Duration> a, std::optional<Duration> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// What became of a frame handed to the sink.
enum class SendResult {
  sent,
  failed,              // the transport refused it (queue full, an error of the moment)
  busOff,              // the controller is bus-off
  channelUnavailable,  // the channel is lost or not open
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual SendResult send(const canbus::Frame& frame) = 0;
};

class ProtocolCore {
 public:
  virtual ~ProtocolCore() = default;
  // One received frame at `now`.
  virtual void onFrame(Now now, const canbus::Frame& frame) = 0;
  // Runs what is due at `now`.
  virtual void tick(Now now) = 0;
  // When tick next has something to do; a time at or before the last `now` means at once;
  // nothing while nothing is pending.
  virtual std::optional<Duration> nextDeadline() const = 0;
};

}  // namespace protocol_core
