/*
 * Translates the C driver's calls into engine requests and the engine's reports into callback
 * arguments. Each request method checks its arguments in a fixed order and maps the driver's
 * function, command and type codes to CiA 301 terms. It then calls the engine with the caller's
 * time and turns the engine's Request result into a driver code through codeFor. Reports arrive at
 * deliver, which picks the callback and its arguments. For an SDO completion, completionOf first
 * takes back the upload target that sdo stored for that node in uploads_, so a finished upload
 * writes the caller's variable before the callback runs.
 */
#include "c_interface.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "cia301/little_endian.h"
#include "error_catalogue.h"
#include "error_text.h"

namespace canopen32 {
namespace {

// The width of a number type; nothing for a text (any length).
std::optional<size_t> widthOf(uint16_t datatype) {
  switch (datatype) {
    case KCO_TYPE_U8: return 1;
    case KCO_TYPE_U16: return 2;
    case KCO_TYPE_U32: return 4;
    // KCO_TYPE_TEXT lands here. sdo has already refused every code other than the four types, so
    // nullopt there always means text.
    default: return std::nullopt;
  }
}

// An unknown command code gives nullopt, and nmt answers kNmtBadCommand before the engine is
// asked.
std::optional<cia301::NmtCommand> nmtCommandFor(uint16_t command) {
  using cia301::NmtCommand;
  switch (command) {
    case KCO_NMT_START: return NmtCommand::start;
    case KCO_NMT_STOP: return NmtCommand::stop;
    case KCO_NMT_PREOPERATIONAL: return NmtCommand::enterPreOperational;
    case KCO_NMT_RESET_NODE: return NmtCommand::resetNode;
    case KCO_NMT_RESET_COMMUNICATION: return NmtCommand::resetCommunication;
    default: return std::nullopt;
  }
}

// A request's result: `accepted` for one the core took, the refusal's code otherwise.
Code codeFor(Request result, Code accepted) {
  switch (result) {
    case Request::accepted: return accepted;
    case Request::badNode: return kBadNode;
    case Request::badNumber: return kPdoBadNumber;
    case Request::busy: return kSdoBusy;
    case Request::busOff: return kBusOff;
    case Request::channelUnavailable: return kChannelUnavailable;
    // sendFailed breaks out so that it, and any value outside the enumerators, share the one
    // return below.
    case Request::sendFailed: break;
  }
  return kSendFailed;
}

// A node's NMT state as the callbacks say it, from base (KCO_HEARTBEAT_NMT_UNKNOWN or
// KCO_NODEGUARD_NMT_UNKNOWN): +1 operational, +2 stopped, +3 pre-operational, +0 anything else
// (boot-up included).
uint16_t nmtCodeFor(uint16_t base, std::optional<cia301::NmtState> state) {
  // An absent state counts as boot-up. For example, a heartbeat report without a known state
  // yields KCO_HEARTBEAT_NMT_UNKNOWN itself, and an operational one yields
  // KCO_HEARTBEAT_NMT_UNKNOWN + 1.
  switch (state.value_or(cia301::NmtState::bootUp)) {
    case cia301::NmtState::operational: return static_cast<uint16_t>(base + 1);
    case cia301::NmtState::stopped: return static_cast<uint16_t>(base + 2);
    case cia301::NmtState::preOperational: return static_cast<uint16_t>(base + 3);
    case cia301::NmtState::bootUp: break;
  }
  return base;
}

uint16_t guardingCodeFor(GuardingEvent what) {
  switch (what) {
    case GuardingEvent::activated: return KCO_NODEGUARD_ACTIVATED;
    case GuardingEvent::stateChanged: return KCO_NODEGUARD_STATE_CHANGED;
    case GuardingEvent::responseMissed: return KCO_NODEGUARD_RESPONSE_MISSED;
    case GuardingEvent::lifeTimeElapsed: return KCO_NODEGUARD_LIFE_TIME_ELAPSED;
    // toggleError shares the final return with any value outside the enumerators.
    case GuardingEvent::toggleError: break;
  }
  return KCO_NODEGUARD_TOGGLE_ERROR;
}

uint16_t heartbeatCodeFor(HeartbeatEvent what) {
  switch (what) {
    case HeartbeatEvent::waiting: return KCO_HEARTBEAT_WAITING;
    case HeartbeatEvent::running: return KCO_HEARTBEAT_RUNNING;
    // stopped shares the final return with any value outside the enumerators.
    case HeartbeatEvent::stopped: break;
  }
  return KCO_HEARTBEAT_STOPPED;
}

// Off gives nullopt whatever ms holds. On with 0 ms still gives a zero duration, not nullopt.
std::optional<Duration> periodFor(bool on, uint16_t ms) {
  if (!on) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace

// The engine gets this object as its EventSink, so every report it makes comes back through
// deliver.
CInterface::CInterface(FrameSink& frames, CallbackSink& callbacks, UploadedTexts& texts,
                       bool extended, Duration sdoTimeout)
    : callbacks_(callbacks), texts_(texts), engine_(frames, *this, extended, sdoTimeout) {}

Code CInterface::nmt(uint8_t node, uint16_t command) {
  const auto specifier = nmtCommandFor(command);
  if (!specifier) return kNmtBadCommand;
  const Request result = engine_.nmt(node, *specifier);
  // A badNode refusal is answered with kBadNodeOrAll here, rather than the kBadNode that codeFor
  // would give.
  if (result == Request::badNode) return kBadNodeOrAll;
  return codeFor(result, KCO_NMT_OK);
}

Code CInterface::sdo(Now now, uint8_t node, uint16_t index, uint8_t subindex, uint16_t function,
                     uint16_t datatype, void* data) {
  if (!cia301::isNodeId(node)) return kBadNode;
  if (function != KCO_SDO_UPLOAD && function != KCO_SDO_DOWNLOAD) return kSdoBadFunction;
  if (datatype != KCO_TYPE_U8 && datatype != KCO_TYPE_U16 && datatype != KCO_TYPE_U32 &&
      datatype != KCO_TYPE_TEXT) {
    return kSdoBadType;
  }
  if (data == nullptr) return kSdoNullData;
  // Checked before the engine call, so a second request while a transfer runs returns here and
  // cannot overwrite the running upload's target in uploads_.
  if (engine_.sdoBusy(node)) return kSdoBusy;
  const std::optional<size_t> width = widthOf(datatype);
  if (function == KCO_SDO_UPLOAD) {
    const Request result = engine_.sdoUpload(now, node, index, subindex, width);
    // The target is stored only when the core accepted. completionOf takes it back by node when
    // the transfer ends.
    if (result == Request::accepted) uploads_[node] = UploadTarget{datatype, data};
    return codeFor(result, KCO_SDO_ACCEPTED);
  }
  // Only text has no width, so text downloads are refused here, after all the common checks.
  if (!width) return kSdoTextDownload;
  // The variable is read now, in its own width and the host's order; the wire is LE.
  uint32_t value = 0;
  // For example, a KCO_TYPE_U16 variable holding 0x1234 becomes value 0x1234, and putLe writes the
  // bytes 34 12. memcpy reads the caller's variable without alignment demands.
  switch (*width) {
    case 1: value = *static_cast<const uint8_t*>(data); break;
    case 2: {
      uint16_t v;
      std::memcpy(&v, data, 2);
      value = v;
      break;
    }
    default: std::memcpy(&value, data, 4); break;
  }
  std::array<uint8_t, 4> bytes{};
  const auto wire = std::span(bytes).first(*width);
  cia301::putLe(wire, value);
  return codeFor(engine_.sdoDownload(now, node, index, subindex, wire), KCO_SDO_ACCEPTED);
}

Code CInterface::pdo(Now now, uint8_t node, uint8_t num, uint16_t function, uint16_t direction,
                     const kcoPdoEntry* entries, uint32_t value) {
  if (function != KCO_PDO_INSTALL && function != KCO_PDO_REMOVE) return kPdoBadFunction;
  if (direction != KCO_PDO_RECEIVE && direction != KCO_PDO_TRANSMIT) return kPdoBadDirection;
  const PdoDirection way =
      direction == KCO_PDO_RECEIVE ? PdoDirection::receive : PdoDirection::transmit;
  // Removal checks only function and direction. Node and number go to the engine unchecked, and
  // its outcome is not looked at, so removal always answers KCO_PDO_OK.
  if (function == KCO_PDO_REMOVE) {
    engine_.removePdo(node, num, way);
    return KCO_PDO_OK;
  }
  if (!cia301::isNodeId(node)) return kBadNode;
  if (num < 1 || num > kPdoCount) return kPdoBadNumber;
  if (entries == nullptr) return kPdoNoTable;
  std::vector<MappedObject> mapped;
  size_t total = 0;
  // The table ends at the first zero-length entry or after KCO_PDO_MAX_ENTRIES entries. Entries of
  // 4, 4 and 1 bytes reach a total of 9 at the third and are refused with kPdoTooLong.
  for (int i = 0; i < KCO_PDO_MAX_ENTRIES; ++i) {
    kcoPdoEntry entry;
    std::memcpy(&entry, entries + i, sizeof entry);  // packed: read without alignment demands
    if (entry.length == 0) break;
    if (entry.data == nullptr) return kPdoNullData;
    total += entry.length;
    if (total > 8) return kPdoTooLong;
    mapped.emplace_back(static_cast<uint8_t*>(entry.data), entry.length);
  }
  // value: event time in ms (high 16 bits), inhibit time in 100 µs (low 16 bits).
  const Duration inhibit = std::chrono::microseconds(100) * (value & 0xFFFF);
  const Duration event = std::chrono::milliseconds(value >> 16);
  return codeFor(engine_.installPdo(now, node, num, way, std::move(mapped), event, inhibit),
                 KCO_PDO_OK);
}

Code CInterface::nodeGuard(Now now, uint8_t node, uint16_t function, uint16_t guardTime,
                           uint8_t factor) {
  if (function != KCO_NODEGUARD_ON && function != KCO_NODEGUARD_OFF) return kNodeguardBadFunction;
  const bool on = function == KCO_NODEGUARD_ON;
  // Switching off ignores the caller's guard time and factor and passes 0 ms and 0.
  return codeFor(engine_.nodeGuarding(now, node, std::chrono::milliseconds(on ? guardTime : 0),
                                      on ? factor : 0),
                 KCO_NODEGUARD_OK);
}

Code CInterface::heartbeat(uint8_t node, uint16_t function, uint16_t time) {
  if (function != KCO_HEARTBEAT_ON && function != KCO_HEARTBEAT_OFF) return kHeartbeatBadFunction;
  // Off passes no period. On passes time in milliseconds, and a time of 0 still counts as on.
  return codeFor(engine_.heartbeatConsumer(node, periodFor(function == KCO_HEARTBEAT_ON, time)),
                 KCO_HEARTBEAT_OK);
}

Code CInterface::sync(Now now, uint16_t function, uint16_t period) {
  if (function != KCO_SYNC_ON && function != KCO_SYNC_OFF) return kSyncBadFunction;
  // No engine result is looked at, so any valid function answers KCO_SYNC_OK.
  engine_.syncProducer(now, periodFor(function == KCO_SYNC_ON, period));
  return KCO_SYNC_OK;
}

Code CInterface::timestamp(Now now, uint16_t function, uint16_t period) {
  if (function != KCO_TIMESTAMP_ON && function != KCO_TIMESTAMP_OFF) return kTimestampBadFunction;
  engine_.timeProducer(now, periodFor(function == KCO_TIMESTAMP_ON, period));
  return KCO_TIMESTAMP_OK;
}

// callbackFor may write an uploaded value into the caller's variable, so that is done before the
// callback is called.
void CInterface::deliver(const Event& event) { callbacks_.call(callbackFor(event), event); }

// The alternatives are tried in turn, and any alternative not matched above is read as BootUp.
Callback CInterface::callbackFor(const Event& event) {
  using Kind = Callback::Kind;
  if (const auto* done = std::get_if<SdoCompleted>(&event)) {
    const Kind kind =
        done->direction == SdoDirection::upload ? Kind::sdoUploadDone : Kind::sdoDownloadDone;
    return {kind, done->node, completionOf(*done)};
  }
  if (const auto* pdo = std::get_if<PdoReceived>(&event)) {
    return {Kind::pdoReceived, pdo->node, pdo->num};
  }
  if (const auto* pdo = std::get_if<PdoTransmitted>(&event)) {
    return {Kind::pdoTransmitted, pdo->node, pdo->num};
  }
  if (const auto* report = std::get_if<GuardingReport>(&event)) {
    // first carries the guarding event's code and second the node's NMT code, both in the driver's
    // numbering.
    return {Kind::nodeguard, report->node, guardingCodeFor(report->what),
            nmtCodeFor(KCO_NODEGUARD_NMT_UNKNOWN, report->nmt)};
  }
  if (const auto* report = std::get_if<HeartbeatReport>(&event)) {
    return {Kind::heartbeat, report->node, heartbeatCodeFor(report->what),
            nmtCodeFor(KCO_HEARTBEAT_NMT_UNKNOWN, report->nmt)};
  }
  if (const auto* emergency = std::get_if<Emergency>(&event)) {
    return {Kind::emcy, emergency->node, emergency->errorRegister};
  }
  return {Kind::boot, std::get<BootUp>(event).node};
}

// The completion code of a transfer; an upload that is done writes the caller's variable first.
Code CInterface::completionOf(const SdoCompleted& done) {
  std::optional<UploadTarget> target;
  // The slot is emptied for every upload completion, aborted or not, so a target is used once and
  // the node can start a new upload.
  if (done.direction == SdoDirection::upload) target = std::exchange(uploads_[done.node], {});
  switch (done.outcome) {
    case SdoOutcome::done: break;
    case SdoOutcome::aborted: {
      const Code code = completionForAbort(done.abortCode);
      // The code's fixed text cannot say which unknown abort code the node sent.
      if (code == kSdoAbortUnknown) setDetail(code, unknownAbortText(done.abortCode));
      return code;
    }
    case SdoOutcome::timedOut: return kSdoTimeout;
    case SdoOutcome::channelLost: return kSdoChannelLost;
    case SdoOutcome::busOff: return kBusOff;
    case SdoOutcome::lengthMismatch: return kSdoLengthMismatch;
    case SdoOutcome::unexpectedResponse: return kSdoUnexpectedResponse;
    case SdoOutcome::toggleError: return kSdoToggleError;
    case SdoOutcome::tooLarge: return kSdoTooLarge;
    case SdoOutcome::wrongObject: return kSdoWrongObject;
    case SdoOutcome::malformedResponse: return kSdoMalformedResponse;
    case SdoOutcome::sendFailed: return kSdoSendFailed;
  }
  // A download, or an upload with no stored target, ends here without writing anything.
  if (!target) return KCO_SDO_DONE;  // a download
  const std::vector<uint8_t>& bytes = done.bytes;
  if (target->datatype == KCO_TYPE_TEXT) {
    std::string& text = texts_[done.node];
    // The text stops at the first zero byte, so the bytes "AB", 0, "C" give "AB". Without a zero
    // byte, all the bytes are kept.
    text.assign(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t{0}));
    const char* address = text.c_str();
    // The caller's variable receives the address of the node's string in texts_. The address stays
    // valid until that string is next changed, which is that node's next text upload.
    std::memcpy(target->data, &address, sizeof address);
    return KCO_SDO_DONE;
  }
  // The core delivered exactly the type's width; written in the variable's own width.
  const uint32_t value = cia301::getLe(bytes);
  // For example, bytes 34 12 give 0x1234, which is stored as a uint16_t. Sizes other than 1 and 2
  // are written as four bytes.
  switch (bytes.size()) {
    case 1: *static_cast<uint8_t*>(target->data) = static_cast<uint8_t>(value); break;
    case 2: {
      const auto v = static_cast<uint16_t>(value);
      std::memcpy(target->data, &v, 2);
      break;
    }
    default: std::memcpy(target->data, &value, 4); break;
  }
  return KCO_SDO_DONE;
}

}  // namespace canopen32
