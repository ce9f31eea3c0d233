/*
 * Applies CiA 301 rules to SDO changes of one PDO's communication and mapping parameters and
 * decides when a transmit PDO sends. settings_ holds the current parameters and defaults_ the
 * power-on ones for reset. Each write changes settings_ only when its checks pass, several only
 * while the COB-ID is invalid. poll and due serve event-driven types and sync serves synchronous
 * ones. Both senders record what they sent through frameOf in lastData_ and lastSent_, which
 * start() clears along with syncCount_.
 */
#include "rq730sim/pdo.h"

#include <algorithm>

namespace rq730sim {
namespace {

struct EntryFields {
  uint16_t index;
  uint8_t subIndex;
  unsigned bits;
};

// Unpacks a mapping word: 0x20000210 gives index 0x2000, sub-index 2 and 16 bits.
EntryFields split(uint32_t entry) {
  return {cia301::mappedIndex(entry), cia301::mappedSubIndex(entry), cia301::mappedBits(entry)};
}

}  // namespace

Pdo::Pdo(PdoSettings defaults) : defaults_(defaults), settings_(defaults) {}

unsigned Pdo::mappedBits() const {
  unsigned bits = 0;
  // Only the first count entries are summed; filled entries beyond count are ignored.
  for (int k = 0; k < settings_.count; ++k) bits += split(settings_.entries[k]).bits;
  return bits;
}

void Pdo::reset() {
  settings_ = defaults_;
  held_.reset();
  start();
}

std::optional<SdoAbortCode> Pdo::writeCobId(uint32_t value) {
  const bool becomesValid = (value & cia301::kCobIdInvalid) == 0;
  if ((value & cia301::kCobIdExtended) != 0) return SdoAbortCode::invalidValue;  // 11-bit ids only
  // Bits 11 to 28 must be clear, leaving only the 11-bit id and the invalid and no-RTR flags.
  if ((value & 0x1FFFF800) != 0) return SdoAbortCode::invalidValue;
  if (becomesValid) {
    if (cia301::isRestrictedCobId(value & 0x7FF)) return SdoAbortCode::invalidValue;
    // While the PDO is valid only the valid bit may change.
    if (valid() && (value & 0x7FF) != (settings_.cobId & 0x7FF)) return SdoAbortCode::invalidValue;
    if (!valid()) start();  // a PDO that becomes valid goes out at once
  } else {
    held_.reset();  // a deleted PDO processes nothing it received before
  }
  settings_.cobId = value;
  return std::nullopt;
}

std::optional<SdoAbortCode> Pdo::writeTransmissionType(uint8_t value) {
  // 241..251 are reserved; 252/253 (on remote request only) are not offered by the module.
  if (value > cia301::kTransmissionSyncMax && value < cia301::kTransmissionEventManufacturer) {
    return SdoAbortCode::invalidValue;
  }
  settings_.transmissionType = value;
  // Restarts SYNC counting, so a new period counts from the next SYNC.
  syncCount_ = 0;
  return std::nullopt;
}

std::optional<SdoAbortCode> Pdo::writeInhibitTime(uint16_t value) {
  // Inhibit time changes only while the PDO is invalid; the event timer may change at any time.
  if (valid()) return SdoAbortCode::unsupportedAccess;
  settings_.inhibitTime = value;
  return std::nullopt;
}

std::optional<SdoAbortCode> Pdo::writeEventTimer(uint16_t value) {
  settings_.eventTimer = value;
  return std::nullopt;
}

std::optional<SdoAbortCode> Pdo::writeCount(uint8_t value, const MappableBits& mappable) {
  if (valid()) return SdoAbortCode::unsupportedAccess;
  if (value > cia301::kMaxPdoMappedObjects) return SdoAbortCode::pdoLengthExceeded;
  unsigned bits = 0;
  // Checks the first `value` entries as they stand. Writing 0 skips the loop and always succeeds,
  // which disables the mapping.
  for (int k = 0; k < value; ++k) {
    const EntryFields fields = split(settings_.entries[k]);
    if (settings_.entries[k] == 0) return SdoAbortCode::invalidValue;
    auto size = mappable(fields.index, fields.subIndex);
    if (std::holds_alternative<SdoAbortCode>(size) || std::get<unsigned>(size) != fields.bits) {
      return SdoAbortCode::notMappable;
    }
    bits += fields.bits;
  }
  // For example, two 32-bit entries total 64 bits.
  if (bits > cia301::kMaxPdoBits) return SdoAbortCode::pdoLengthExceeded;
  settings_.count = value;
  // Received bytes belong to the old mapping and are dropped.
  held_.reset();
  return std::nullopt;
}

std::optional<SdoAbortCode> Pdo::writeEntry(int subIndex, uint32_t value,
                                            const MappableBits& mappable) {
  // Entries change only while the PDO is invalid and its mapping disabled (count 0). Writing 0
  // clears an entry with no check.
  if (valid() || settings_.count != 0) return SdoAbortCode::unsupportedAccess;
  if (value != 0) {
    const EntryFields fields = split(value);
    auto size = mappable(fields.index, fields.subIndex);
    if (auto* refused = std::get_if<SdoAbortCode>(&size)) return *refused;
    if (std::get<unsigned>(size) != fields.bits) return SdoAbortCode::notMappable;
  }
  settings_.entries[static_cast<std::size_t>(subIndex - 1)] = value;
  return std::nullopt;
}

void Pdo::start() {
  lastData_.reset();
  lastSent_.reset();
  syncCount_ = 0;
}

std::optional<canbus::Frame> Pdo::poll(protocol_core::Duration now, const Bytes& data) {
  if (!valid() || settings_.count == 0 || !eventDriven()) return std::nullopt;
  const bool changed = !lastData_ || data != *lastData_;
  // The event timer counts from the last send, so it never fires before a first send.
  const bool eventDue = settings_.eventTimer != 0 && lastSent_ &&
                        now - *lastSent_ >= std::chrono::milliseconds(settings_.eventTimer);
  const bool inhibitOver =
      !lastSent_ || now - *lastSent_ >= std::chrono::microseconds(100 * settings_.inhibitTime);
  if ((changed || eventDue) && inhibitOver) return frameOf(now, data);
  return std::nullopt;
}

std::optional<canbus::Frame> Pdo::sync(protocol_core::Duration now, const Bytes& data) {
  if (!valid() || settings_.count == 0 || eventDriven()) return std::nullopt;
  // Type 0 sends at a SYNC only when the data differ from the last frame sent, or when nothing was
  // sent since start.
  if (settings_.transmissionType == cia301::kTransmissionSyncAcyclic) {
    if (lastData_ && data == *lastData_) return std::nullopt;
    return frameOf(now, data);
  }
  // Types 1 to 240 send on every n-th SYNC. With type 3, the first two SYNCs send nothing, and the
  // third sends and resets the count.
  if (++syncCount_ < settings_.transmissionType) return std::nullopt;
  syncCount_ = 0;
  return frameOf(now, data);
}

std::optional<protocol_core::Duration> Pdo::due(protocol_core::Duration now,
                                                const Bytes& data) const {
  if (!valid() || settings_.count == 0 || !eventDriven()) return std::nullopt;
  if (!lastSent_) return now;  // started: goes out at once
  const protocol_core::Duration inhibitEnd =
      *lastSent_ + std::chrono::microseconds(100 * settings_.inhibitTime);
  // Changed data go out as soon as the inhibit time since the last send is over.
  if (!lastData_ || data != *lastData_) return std::max(inhibitEnd, now);
  if (settings_.eventTimer == 0) return std::nullopt;
  return std::max({*lastSent_ + std::chrono::milliseconds(settings_.eventTimer), inhibitEnd, now});
}

canbus::Frame Pdo::frameOf(protocol_core::Duration now, const Bytes& data) {
  canbus::Frame frame;
  frame.id = settings_.cobId & 0x7FF;
  // Data longer than a CAN frame are cut at kMaxDataLength bytes.
  frame.length = static_cast<uint8_t>(std::min<std::size_t>(data.size(), canbus::kMaxDataLength));
  std::copy_n(data.begin(), frame.length, frame.data.begin());
  // poll, sync and due all compare against this record of the last frame sent.
  lastData_ = data;
  lastSent_ = now;
  return frame;
}

}  // namespace rq730sim
