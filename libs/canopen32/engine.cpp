/*
 * Ties the services to one shared Context and routes everything the engine receives through that
 * context's subscription table. The constructor subscribes SDO responses, error control and EMCY
 * by node. onFrame dispatches a frame and then flushes the report queue that the services fill.
 * tick and tickWithFramesUnread run the timers and producers between two flushes. The request
 * methods pass straight to the owning service, except nmt, which also restarts guarding's toggle
 * after an accepted reset. Reports reach the EventSink only through flush, whose guard keeps their
 * order when a callback calls back in.
 */
#include "engine.h"

#include "boot_up.h"
#include "cia301/cob_id.h"
#include "emcy_consumer.h"
#include "nmt.h"

namespace canopen32 {

// Members are built in declaration order. context_ is declared before every service, and each
// service takes it by reference, so context_ must stay first in the class.
Engine::Engine(FrameSink& frames, EventSink& events, bool extended, Duration sdoTimeout)
    : events_(events),
      context_(frames, extended),
      sdo_(context_, sdoTimeout),
      pdos_(context_),
      heartbeat_(context_),
      guarding_(context_),
      sync_(context_),
      time_(context_) {
  Subscriptions& table = context_.subscriptions();
  // subscribeNodes registers a per-node COB-ID range and hands the handler the node id. Going by
  // the header's range 0x581..0x5FF, a response on 0x585 reaches sdo_.handle as node 5.
  table.subscribeNodes(
      cia301::kSdoResponseBase,
      [this](Now now, uint8_t node, const canbus::Frame& frame) { sdo_.handle(now, node, frame); });
  table.subscribeNodes(cia301::kErrorControlBase,
                       [this](Now now, uint8_t node, const canbus::Frame& frame) {
                         onErrorControl(now, node, frame);
                       });
  table.subscribeNodes(cia301::kEmcyBase, [this](Now, uint8_t node, const canbus::Frame& frame) {
    handleEmcy(context_, node, frame);
  });
  // Receive PDOs subscribe their COB-IDs when installed (pdo.cpp).
}

void Engine::onErrorControl(Now now, uint8_t node, const canbus::Frame& frame) {
  // A boot-up is tested for first. When it is one, guarding only restarts its toggle, so the
  // boot-up is never judged as a guarding reply.
  if (handleBootUp(context_, node, frame)) {
    guarding_.restartToggle(node);
  } else {
    guarding_.handle(now, node, frame);
  }
  heartbeat_.handle(now, node, frame);  // a boot-up is a heartbeat with state 0 as well
}

void Engine::onFrame(Now now, const canbus::Frame& frame) {
  // Only frames of the identifier format chosen at kcoInit belong to this network.
  if (frame.extended == context_.extended()) context_.subscriptions().dispatch(now, frame);
  // Flushing here hands out the reports of this one frame before onFrame returns.
  flush();
}

void Engine::tick(Now now) {
  flush();  // reports of requests made since the last loop
  // The SDO, heartbeat and guarding ticks decide time-outs and verdicts. They run only here and
  // never in tickWithFramesUnread.
  sdo_.tick(now);
  heartbeat_.tick(now);
  guarding_.tick(now);
  produce(now);
  flush();
}

void Engine::tickWithFramesUnread(Now now) {
  flush();
  produce(now);
  flush();
}

void Engine::produce(Now now) {
  pdos_.tick(now);
  sync_.tick(now);
  time_.tick(now);
}

std::optional<Duration> Engine::nextDeadline() const {
  // Waiting reports make the deadline zero, so the loop runs at once and flushes them. Otherwise
  // the result is the earliest of the six services' deadlines.
  if (context_.reportsWaiting()) return Duration{0};
  std::optional<Duration> next = sdo_.nextDeadline();
  next = earliest(next, heartbeat_.nextDeadline());
  next = earliest(next, guarding_.nextDeadline());
  next = earliest(next, pdos_.nextDeadline());
  next = earliest(next, sync_.nextDeadline());
  return earliest(next, time_.nextDeadline());
}

// Only the SDO client is told; the other services keep their state.
void Engine::channelLost(SdoOutcome outcome) { sdo_.failAll(outcome); }

void Engine::flush() {
  // A callback may call into the library again; its reports join the queue and are handed out
  // by this same loop, in order.
  if (flushing_) return;
  flushing_ = true;
  auto& queue = context_.events();
  while (!queue.empty()) {
    // The event is moved out and popped before delivery. A callback that queues a new report finds
    // flushing_ set, so its own flush returns at once, and this loop then delivers the new report
    // after the current one.
    const Event event = std::move(queue.front());
    queue.pop_front();
    events_.deliver(event);
  }
  flushing_ = false;
}

Request Engine::nmt(uint8_t node, cia301::NmtCommand command) {
  // Only an accepted reset command restarts the toggle. A refused one leaves guarding unchanged.
  const Request result = sendNmt(context_, node, command);
  // A reset restarts the node's guarding toggle, like its boot-up that follows.
  if (result == Request::accepted && (command == cia301::NmtCommand::resetNode ||
                                      command == cia301::NmtCommand::resetCommunication)) {
    guarding_.restartToggle(node);
  }
  return result;
}

Request Engine::sdoUpload(Now now, uint8_t node, uint16_t index, uint8_t subindex,
                          std::optional<size_t> size) {
  return sdo_.upload(now, node, index, subindex, size);
}

Request Engine::sdoDownload(Now now, uint8_t node, uint16_t index, uint8_t subindex,
                            std::span<const uint8_t> bytes) {
  return sdo_.download(now, node, index, subindex, bytes);
}

Request Engine::installPdo(Now now, uint8_t node, uint8_t num, PdoDirection direction,
                           std::vector<MappedObject> mapped, Duration eventTime,
                           Duration inhibitTime) {
  return pdos_.install(now, node, num, direction, std::move(mapped), eventTime, inhibitTime);
}

void Engine::removePdo(uint8_t node, uint8_t num, PdoDirection direction) {
  pdos_.remove(node, num, direction);
}

Request Engine::nodeGuarding(Now now, uint8_t node, Duration guardTime, uint8_t factor) {
  return guarding_.set(now, node, guardTime, factor);
}

Request Engine::heartbeatConsumer(uint8_t node, std::optional<Duration> time) {
  return heartbeat_.set(node, time);
}

void Engine::syncProducer(Now now, std::optional<Duration> period) { sync_.set(now, period); }

void Engine::timeProducer(Now now, std::optional<Duration> period) { time_.set(now, period); }

}  // namespace canopen32
