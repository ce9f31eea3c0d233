/*
 * Keeps SDO answers as (due time, frame) pairs in request order; submit sends an answer at once or
 * appends it, tick sends from the front while it is due, and deadline reports the front's due
 * time.
 */
#include "rq730sim/sdo_answer_queue.h"

#include <algorithm>

namespace rq730sim {

void SdoAnswerQueue::submit(const canbus::Frame& answer, Milliseconds delay, Duration now,
                            FrameSink& sink) {
  if (delay.count() > 0 || !waiting_.empty()) {
    // A negative delay counts as 0, so the answer is due at `now` and leaves on the next tick.
    waiting_.emplace_back(now + std::max(delay, Milliseconds(0)), answer);
  } else {
    sink.send(answer);
  }
}

void SdoAnswerQueue::tick(Duration now, FrameSink& sink) {
  // Stops at the first answer not yet due, even when a later one queued with a shorter delay is
  // already due, so the order of the requests holds.
  while (!waiting_.empty() && waiting_.front().first <= now) {
    const canbus::Frame answer = waiting_.front().second;
    waiting_.pop_front();
    sink.send(answer);
  }
}

std::optional<Duration> SdoAnswerQueue::deadline() const {
  if (waiting_.empty()) return std::nullopt;
  return waiting_.front().first;
}

}  // namespace rq730sim
