// The reports the protocol core hands out, one small struct per kind, in CiA 301 terms and
// bytes. The C interface (c_interface.cpp) turns each into one of the eight callbacks of
// drivers/canopen.h, with the driver's codes.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "cia301/nmt.h"

namespace canopen32 {

enum class SdoDirection { upload, download };

// How an accepted SDO transfer ended.
enum class SdoOutcome {
  done,
  aborted,             // the node sent an abort (its code travels with the report)
  timedOut,            // no response within the step time-out (abort 0x05040000 sent)
  channelLost,         // the channel went away while it ran
  busOff,              // the controller went bus-off while it ran
  lengthMismatch,      // the node sent another number of bytes than expected
  unexpectedResponse,  // a response that does not fit the transfer's state
  toggleError,         // a segment with the toggle bit not alternated
  tooLarge,            // more than the client takes
  wrongObject,         // a response for another index or sub-index
  malformedResponse,   // a response frame that is not 8 bytes long
  sendFailed,          // a request of the transfer could not be sent
};

struct SdoCompleted {
  uint8_t node;
  SdoDirection direction;
  SdoOutcome outcome;
  uint32_t abortCode = 0;      // aborted: the code the node sent
  std::vector<uint8_t> bytes;  // an upload that is done: the value, as the node sent it
};
// An installed receive PDO arrived; its bytes are in the mapped variables.
struct PdoReceived {
  uint8_t node;
  uint8_t num;
};
// A transmit PDO went out on its event time.
struct PdoTransmitted {
  uint8_t node;
  uint8_t num;
};

// What node guarding found; the NMT state is the node's reply, when the report has one and it
// names a state.
enum class GuardingEvent { activated, stateChanged, responseMissed, lifeTimeElapsed, toggleError };
struct GuardingReport {
  uint8_t node;
  GuardingEvent what;
  std::optional<cia301::NmtState> nmt;
};

enum class HeartbeatEvent { waiting, running, stopped };
struct HeartbeatReport {
  uint8_t node;
  HeartbeatEvent what;
  std::optional<cia301::NmtState> nmt;
};

struct Emergency {
  uint8_t node;
  uint16_t errorCode;     // 0x0000: error reset
  uint8_t errorRegister;  // the node's object 0x1001
};
struct BootUp {
  uint8_t node;
};

using Event = std::variant<SdoCompleted, PdoReceived, PdoTransmitted, GuardingReport,
                           HeartbeatReport, Emergency, BootUp>;

inline uint8_t nodeOf(const Event& event) {
  return std::visit([](const auto& report) { return report.node; }, event);
}

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void deliver(const Event& event) = 0;
};

// Why the core refused a request; accepted when it took it.
enum class Request {
  accepted,
  badNode,             // node id out of range
  badNumber,           // PDO number out of range
  busy,                // an SDO transfer with the node runs or its completion waits
  sendFailed,          // the frame could not be sent
  busOff,              // the controller is bus-off
  channelUnavailable,  // the channel is lost
};

}  // namespace canopen32
