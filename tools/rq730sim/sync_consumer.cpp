/*
 * Hands an accepted SYNC first to the receive PDOs, then to the transmit PDOs, which send through
 * the given sink.
 */
#include "rq730sim/sync_consumer.h"

namespace rq730sim {

void SyncConsumer::onSync(const canbus::Frame& frame, cia301::NmtState state, Duration now,
                          FrameSink& sink) {
  // SYNC frames of length 0 or 1 pass; longer ones are dropped.
  if (state != cia301::NmtState::operational || frame.length > 1) return;
  receive_.onSync();
  transmit_.onSync(now, sink);
}

}  // namespace rq730sim
