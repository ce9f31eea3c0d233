// The CANopen master's protocol core: frames and the time in; frames (through a FrameSink),
// typed reports (through an EventSink) and the time it next needs to run out. It takes and
// gives CiA 301 terms and bytes; the driver's codes are the C interface's (c_interface.h). No OS
// calls: kcoLoop drives it with the steady and the wall clock, tests with a fake clock.
//
// A received frame goes through one table of COB-ID subscriptions (subscriptions.h): SDO
// responses 0x581..0x5FF to the SDO client, error control 0x701..0x77F to boot-up, node guarding
// and the heartbeat consumer, EMCY 0x081..0x0FF to the EMCY consumer, and the COB-ID of each
// installed receive PDO to the PDOs. Frames of other COB-IDs, or in the other identifier format,
// are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cia301/nmt.h"
#include "heartbeat_consumer.h"
#include "node_guarding.h"
#include "pdo.h"
#include "protocol_core/core.h"
#include "sdo_client.h"
#include "service_context.h"
#include "sync_producer.h"
#include "time_producer.h"

namespace canopen32 {

class Engine final : public protocol_core::ProtocolCore {
 public:
  Engine(FrameSink& frames, EventSink& events, bool extended,
         Duration sdoTimeout = kSdoDefaultTimeout);
  // The subscriptions point into the engine.
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // One received frame: routed by COB-ID; its reports are handed out before this returns.
  void onFrame(Now now, const canbus::Frame& frame) override;
  // Runs the due timers and hands out their reports, and the reports of earlier requests.
  void tick(Now now) override;
  // tick for a loop that leaves received frames unread (it reached its bound on frames): sends
  // what is due (PDOs, SYNC, TIME) but decides nothing that one of the unread frames could
  // answer: no SDO time-out, no heartbeat or guarding verdict, no guarding request (it would
  // count the last one as unanswered). A later loop, with the frames read, decides them.
  void tickWithFramesUnread(Now now);
  // The steady time at which tick next has something to do: a step time-out, a heartbeat or
  // guarding deadline, a PDO, SYNC or TIME to send; Duration{0} (long past) while reports wait
  // to be handed out; nothing while no timer runs. Frames may come any time before it.
  std::optional<Duration> nextDeadline() const override;
  // The channel went away or its controller went bus-off: running SDO transfers end so.
  void channelLost(SdoOutcome outcome);

  Request nmt(uint8_t node, cia301::NmtCommand command);
  Request sdoUpload(Now now, uint8_t node, uint16_t index, uint8_t subindex,
                    std::optional<size_t> size);
  Request sdoDownload(Now now, uint8_t node, uint16_t index, uint8_t subindex,
                      std::span<const uint8_t> bytes);
  // True while an SDO transfer with the node runs or its completion waits to be handed out.
  bool sdoBusy(uint8_t node) const { return sdo_.busy(node); }
  Request installPdo(Now now, uint8_t node, uint8_t num, PdoDirection direction,
                     std::vector<MappedObject> mapped, Duration eventTime, Duration inhibitTime);
  void removePdo(uint8_t node, uint8_t num, PdoDirection direction);
  // Guard time or factor 0: off.
  Request nodeGuarding(Now now, uint8_t node, Duration guardTime, uint8_t factor);
  // No time, or a time of 0: off.
  Request heartbeatConsumer(uint8_t node, std::optional<Duration> time);
  // No period, or a period of 0: off.
  void syncProducer(Now now, std::optional<Duration> period);
  void timeProducer(Now now, std::optional<Duration> period);

 private:
  void onErrorControl(Now now, uint8_t node, const canbus::Frame& frame);
  // What is sent on its own and answers nothing: transmit PDOs, SYNC, TIME.
  void produce(Now now);
  void flush();

  EventSink& events_;
  Context context_;
  SdoClient sdo_;
  Pdos pdos_;
  HeartbeatConsumer heartbeat_;
  NodeGuarding guarding_;
  SyncProducer sync_;
  TimeProducer time_;
  bool flushing_ = false;
};

}  // namespace canopen32
