/*
 * Holds the entries and composite descriptions the module adds and answers SDO reads, writes and
 * PDO mapping queries. Every access goes through find: first the access gate, then the exact
 * address, then whether the index has any sub-index at all. checkWrite, read, write and
 * mappableBits each add their own checks on find's result.
 */
#include "rq730sim/object_dictionary.h"

namespace rq730sim {

void ObjectDictionary::add(uint16_t index, uint8_t subIndex, Entry entry) {
  // Adding the same index and sub-index again replaces the earlier entry.
  entries_[{index, subIndex}] = std::move(entry);
}

void ObjectDictionary::addComposite(uint16_t index, Composite composite) {
  composites_[index] = std::move(composite);
}

const ObjectDictionary::Composite* ObjectDictionary::composite(uint16_t index) const {
  const auto it = composites_.find(index);
  return it == composites_.end() ? nullptr : &it->second;
}

bool ObjectDictionary::exists(uint16_t index) const {
  // Only sub-index 0 is put to the gate. Without a gate, every index counts as existing, even one
  // with no entries.
  return !accessGate_ || !accessGate_(index, 0).has_value();
}

void ObjectDictionary::setAccessGate(Gate gate) { accessGate_ = std::move(gate); }

void ObjectDictionary::setWriteGate(Gate gate) { writeGate_ = std::move(gate); }

std::variant<const Entry*, SdoAbortCode> ObjectDictionary::find(uint16_t index,
                                                            uint8_t subIndex) const {
  if (accessGate_) {
    if (auto abort = accessGate_(index, subIndex)) return *abort;
  }
  auto it = entries_.find({index, subIndex});
  if (it != entries_.end()) return &it->second;
  // The object exists when any of its sub-indexes does.
  auto first = entries_.lower_bound({index, 0});
  // lower_bound lands on this index's smallest sub-index if it has any. Asking for sub 4 of an
  // object with subs 0 to 3 and 5 gives noSubIndex, not noObject.
  if (first != entries_.end() && first->first.first == index) return SdoAbortCode::noSubIndex;
  return SdoAbortCode::noObject;
}

std::optional<SdoAbortCode> ObjectDictionary::checkWrite(uint16_t index, uint8_t subIndex,
                                                     std::size_t size) const {
  auto found = find(index, subIndex);
  if (auto* abort = std::get_if<SdoAbortCode>(&found)) return *abort;
  const Entry& entry = *std::get<const Entry*>(found);
  // Constant entries and entries without a write function are refused alike as readOnly.
  const bool readOnly = entry.access == Access::readOnly || entry.access == Access::constant;
  if (readOnly || !entry.write) return SdoAbortCode::readOnly;
  // The length must match exactly: four bytes for a two-byte entry give lengthTooHigh, and one
  // byte gives lengthTooLow.
  if (size > entry.size) return SdoAbortCode::lengthTooHigh;
  if (size < entry.size) return SdoAbortCode::lengthTooLow;
  return std::nullopt;
}

std::variant<Bytes, SdoAbortCode> ObjectDictionary::read(uint16_t index, uint8_t subIndex) const {
  auto found = find(index, subIndex);
  if (auto* abort = std::get_if<SdoAbortCode>(&found)) return *abort;
  const Entry& entry = *std::get<const Entry*>(found);
  if (entry.access == Access::writeOnly || !entry.read) return SdoAbortCode::writeOnly;
  return entry.read();
}

std::optional<SdoAbortCode> ObjectDictionary::write(uint16_t index, uint8_t subIndex,
                                                std::span<const uint8_t> data) {
  if (auto abort = checkWrite(index, subIndex, data.size())) return abort;
  // The write gate runs only after existence, access and length passed, so those aborts take
  // precedence over it.
  if (writeGate_) {
    if (auto abort = writeGate_(index, subIndex)) return abort;
  }
  return entries_.at({index, subIndex}).write(data);
}

std::variant<unsigned, SdoAbortCode> ObjectDictionary::mappableBits(uint16_t index, uint8_t subIndex,
                                                                bool receive) const {
  auto found = find(index, subIndex);
  // Every lookup failure, a missing object included, becomes notMappable.
  if (std::holds_alternative<SdoAbortCode>(found)) return SdoAbortCode::notMappable;
  const Entry& entry = *std::get<const Entry*>(found);
  // Entries of size 0 (texts) are never mappable; a two-byte entry yields 16 bits.
  if (!(receive ? entry.receivable : entry.mappable) || entry.size == 0) {
    return SdoAbortCode::notMappable;
  }
  return static_cast<unsigned>(entry.size * 8);
}

}  // namespace rq730sim
