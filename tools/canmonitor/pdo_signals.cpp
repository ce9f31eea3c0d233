/*
 * Turns a node's transmit-PDO mapping, read from the node or taken from the EDS defaults, into a
 * layout of signals, and splits received frame bytes into values. layoutFromMapping builds one
 * Signal per 32-bit mapping entry through signalOf, naming and typing it from the EDS entry when
 * there is one, and refuses odd bit widths, too many objects or more than eight bytes.
 * layoutFromEds collects the entries from the mapping object's defaults and hands them to
 * layoutFromMapping. decode then cuts a frame in mapping order and valueText formats each value.
 * Failures come back as a text in the variant, not as exceptions.
 */
#include "pdo_signals.h"

#include <bit>
#include <charconv>
#include <cstdint>

#include "cia301/data_types.h"
#include "cia301/objects.h"
#include "eds/lookup.h"
#include "text_number/unsigned_number.h"

namespace can_monitor {
namespace {

// Only the listed types change the kind; every other type, the unsigned ones included, is read as
// an unsigned integer.
ValueKind kindOf(uint16_t dataType) {
  switch (static_cast<cia301::DataType>(dataType)) {
    case cia301::DataType::boolean: return ValueKind::boolean;
    case cia301::DataType::integer8:
    case cia301::DataType::integer16:
    case cia301::DataType::integer24:
    case cia301::DataType::integer32:
    case cia301::DataType::integer40:
    case cia301::DataType::integer48:
    case cia301::DataType::integer56:
    case cia301::DataType::integer64: return ValueKind::signedInteger;
    case cia301::DataType::real32: return ValueKind::real32;
    default: return ValueKind::unsignedInteger;
  }
}

// A signal of `bits` mapped from the object, described by the EDS's entry when there is one.
std::variant<Signal, std::string> signalOf(uint8_t node, uint8_t pdo, uint32_t entry,
                                           const eds::DataSheet* eds) {
  const unsigned bits = cia301::mappedBits(entry);
  Signal signal;
  signal.node = node;
  signal.pdo = pdo;
  signal.index = cia301::mappedIndex(entry);
  signal.subIndex = cia301::mappedSubIndex(entry);
  // Widths that are not whole bytes, zero or too large are refused, e.g. a 12-bit mapping; the
  // whole layout then fails.
  if (bits == 0 || bits % 8 != 0 || bits > cia301::kMaxPdoBits) {
    return "the mapping of " + eds::addressText(signal.index, signal.subIndex) + " has " +
           std::to_string(bits) + " bits; whole bytes up to 8 are needed";
  }
  signal.bytes = static_cast<uint8_t>(bits / 8);
  // Without an EDS entry the signal keeps its address as name and a type built from its width,
  // e.g. 16 bits give "UNSIGNED16".
  signal.name = eds::addressText(signal.index, signal.subIndex);
  signal.type = "UNSIGNED" + std::to_string(bits);
  const eds::Entry* described = eds ? eds->entry(signal.index, signal.subIndex) : nullptr;
  if (described == nullptr) return signal;
  signal.name = described->parameterName;
  signal.type = eds::dataTypeName(described->dataType);
  signal.unit = described->unit.value_or("");
  signal.kind = kindOf(described->dataType);
  // A REAL32 needs its four bytes; mapped shorter, its bytes are shown as the number they are.
  if (signal.kind == ValueKind::real32 && signal.bytes != 4) {
    signal.kind = ValueKind::unsignedInteger;
  }
  return signal;
}

double valueOf(const Signal& signal, std::span<const uint8_t> bytes) {
  uint64_t raw = 0;
  // Bytes are assembled little-endian: {0x34, 0x12} gives 0x1234, i.e. 4660.
  for (size_t i = 0; i < bytes.size(); ++i) raw |= uint64_t{bytes[i]} << (8 * i);
  switch (signal.kind) {
    case ValueKind::boolean: return raw != 0 ? 1 : 0;
    // signalOf keeps real32 only for 4-byte signals, so the cast takes exactly the mapped bytes.
    case ValueKind::real32: return std::bit_cast<float>(static_cast<uint32_t>(raw));
    case ValueKind::signedInteger: {
      const unsigned shift = 64 - 8 * static_cast<unsigned>(bytes.size());
      // Shifting the value up to bit 63 and back arithmetically extends its sign: bytes {0xFF,
      // 0xFE} give raw 0xFEFF, shift 48, result -257.
      return static_cast<double>(static_cast<int64_t>(raw << shift) >> shift);
    }
    case ValueKind::unsignedInteger: break;
  }
  return static_cast<double>(raw);
}

}  // namespace

size_t PdoLayout::length() const {
  size_t total = 0;
  for (const Signal& signal : signals) total += signal.bytes;
  return total;
}

std::variant<PdoLayout, std::string> layoutFromMapping(uint8_t node, uint8_t pdo,
                                                       std::span<const uint32_t> entries,
                                                       const eds::DataSheet* eds) {
  // The object count is checked before any entry is read.
  if (entries.size() > static_cast<size_t>(cia301::kMaxPdoMappedObjects)) {
    return "the PDO maps " + std::to_string(entries.size()) + " objects, at most " +
           std::to_string(cia301::kMaxPdoMappedObjects) + " are possible";
  }
  PdoLayout layout{node, pdo, {}};
  for (const uint32_t entry : entries) {
    auto signal = signalOf(node, pdo, entry, eds);
    // The first bad entry ends the whole layout with its message.
    if (auto* error = std::get_if<std::string>(&signal)) return *error;
    layout.signals.push_back(std::move(std::get<Signal>(signal)));
  }
  // The total is checked only once every signal is built, e.g. three 32-bit entries give 12 bytes
  // and are refused.
  if (layout.length() > 8) {
    return "the PDO maps " + std::to_string(layout.length()) + " bytes, at most 8 fit a frame";
  }
  return layout;
}

std::variant<std::optional<PdoLayout>, std::string> layoutFromEds(const eds::DataSheet& eds,
                                                                  uint8_t node, uint8_t pdo) {
  // Only transmit PDOs 1 to 4 are looked up; any other number, like a missing count, gives no
  // layout instead of an error.
  if (pdo < 1 || pdo > 4) return std::optional<PdoLayout>();
  const uint16_t mappingIndex = cia301::tpdoMappingObject(pdo);
  const eds::Entry* count = eds.entry(mappingIndex, 0);
  if (count == nullptr || !count->defaultValue) return std::optional<PdoLayout>();
  const std::string where = eds::indexText(mappingIndex) + " in the EDS: ";
  // The count is parsed in the decimalOrOctal mode and capped at the mapped-object limit; a text
  // that does not parse or is above the cap becomes an error.
  const auto mapped = text_number::parseUnsigned(*count->defaultValue, cia301::kMaxPdoMappedObjects,
                                                 text_number::Plain::decimalOrOctal);
  if (!mapped) return where + "the number of mapped objects \"" + *count->defaultValue + "\"";
  // A PDO mapping nothing gives no layout, not an error.
  if (*mapped == 0) return std::optional<PdoLayout>();
  std::vector<uint32_t> entries;
  for (uint8_t sub = 1; sub <= *mapped; ++sub) {
    const eds::Entry* entry = eds.entry(mappingIndex, sub);
    const auto value = entry && entry->defaultValue
                           ? text_number::parseUnsigned(*entry->defaultValue, UINT32_MAX,
                                                        text_number::Plain::decimalOrOctal)
                           : std::nullopt;
    // A missing sub-index, or one whose default does not parse, ends the layout with an error.
    if (!value) return where + "sub-index " + std::to_string(sub) + " has no mapping entry";
    entries.push_back(static_cast<uint32_t>(*value));
  }
  auto layout = layoutFromMapping(node, pdo, entries, &eds);
  if (auto* error = std::get_if<std::string>(&layout)) return where + *error;
  return std::optional<PdoLayout>(std::move(std::get<PdoLayout>(layout)));
}

// A frame shorter than the layout gives nothing; extra bytes are ignored, e.g. a 2+4-byte layout
// uses bytes 0–5 of an 8-byte frame.
std::optional<std::vector<double>> decode(const PdoLayout& layout, std::span<const uint8_t> data) {
  if (data.size() < layout.length()) return std::nullopt;
  std::vector<double> values;
  values.reserve(layout.signals.size());
  size_t offset = 0;
  for (const Signal& signal : layout.signals) {
    values.push_back(valueOf(signal, data.subspan(offset, signal.bytes)));
    offset += signal.bytes;
  }
  return values;
}

// REAL32 values get the shortest float text; all others are printed fixed with no decimals, e.g.
// 4660.0 becomes "4660".
std::string valueText(const Signal& signal, double value) {
  char text[64];
  const auto written =
      signal.kind == ValueKind::real32
          ? std::to_chars(text, text + sizeof text, static_cast<float>(value))
          : std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 0);
  return std::string(text, written.ptr);
}

}  // namespace can_monitor
