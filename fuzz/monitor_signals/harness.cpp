// canmonitor's PDO signals fed what a node or a file may hold. The first byte chooses the way:
//   even: up to 8 mapping entries (4 bytes each, as the node gives them), then PDO data
//   odd:  an EDS file's text; every transmit PDO it lists is laid out
// Promises checked:
//   - a layout maps at most 8 objects of 1 to 8 whole bytes, 8 bytes in total, each signal with
//     a name and a type; a refused mapping says why;
//   - data shorter than the layout gives no values; data as long or longer gives one value per
//     signal, within its type's range (an unsigned of n bytes below 2^(8n), a boolean 0 or 1, a
//     signed one within its n bytes), whatever the bytes beyond the layout are.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "eds/reader.h"
#include "fuzz_check.h"
#include "pdo_signals.h"

namespace {

using can_monitor::PdoLayout;
using can_monitor::Signal;
using can_monitor::ValueKind;

void checkLayout(const PdoLayout& layout) {
  FUZZ_CHECK(layout.signals.size() <= 8, "%zu signals", layout.signals.size());
  FUZZ_CHECK(layout.length() <= 8, "a layout of %zu bytes", layout.length());
  for (const Signal& signal : layout.signals) {
    FUZZ_CHECK(signal.bytes >= 1 && signal.bytes <= 8, "a signal of %u bytes",
               unsigned{signal.bytes});
    FUZZ_CHECK(!signal.name.empty() && !signal.type.empty(), "a signal without name or type");
    FUZZ_CHECK(signal.kind != ValueKind::real32 || signal.bytes == 4, "a REAL32 of %u bytes",
               unsigned{signal.bytes});
  }
}

bool withinRange(const Signal& signal, double value) {
  const double span = std::ldexp(1.0, 8 * signal.bytes);
  switch (signal.kind) {
    case ValueKind::boolean: return value == 0 || value == 1;
    case ValueKind::unsignedInteger:
      return value >= 0 && value <= span && value == std::floor(value);
    case ValueKind::signedInteger:
      return value >= -span / 2 && value <= span / 2 && value == std::floor(value);
    case ValueKind::real32: return true;
  }
  return false;
}

void checkDecoding(const PdoLayout& layout, std::span<const uint8_t> data) {
  const auto values = can_monitor::decode(layout, data);
  if (data.size() < layout.length()) {
    FUZZ_CHECK(!values, "values from %zu bytes for a layout of %zu", data.size(), layout.length());
    return;
  }
  FUZZ_CHECK(values && values->size() == layout.signals.size(), "values missing");
  for (size_t i = 0; i < values->size(); ++i) {
    FUZZ_CHECK(withinRange(layout.signals[i], (*values)[i]), "value %g out of its type's range",
               (*values)[i]);
  }
  // The bytes beyond the layout change nothing.
  std::vector<uint8_t> cut(data.begin(), data.begin() + static_cast<long>(layout.length()));
  const auto again = can_monitor::decode(layout, cut);
  FUZZ_CHECK(again && again->size() == values->size(), "values missing from the cut data");
  for (size_t i = 0; i < values->size(); ++i) {
    FUZZ_CHECK(std::memcmp(&(*again)[i], &(*values)[i], sizeof(double)) == 0,
               "bytes beyond the layout changed value %zu", i);
  }
}

void fromMapping(std::span<const uint8_t> input) {
  const size_t count = input.empty() ? 0 : input[0] % 10;
  input = input.subspan(input.empty() ? 0 : 1);
  std::vector<uint32_t> entries;
  for (size_t i = 0; i < count && input.size() >= 4; ++i) {
    entries.push_back(uint32_t{input[0]} << 24 | uint32_t{input[1]} << 16 |
                      uint32_t{input[2]} << 8 | input[3]);
    input = input.subspan(4);
  }
  const auto layout = can_monitor::layoutFromMapping(1, 1, entries, nullptr);
  if (const auto* error = std::get_if<std::string>(&layout)) {
    FUZZ_CHECK(!error->empty(), "a refusal without a reason");
    return;
  }
  checkLayout(std::get<PdoLayout>(layout));
  checkDecoding(std::get<PdoLayout>(layout), input);
}

void fromEds(std::span<const uint8_t> input) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  const auto sheet = eds::readDataSheet(text);
  if (!std::holds_alternative<eds::DataSheet>(sheet)) return;
  for (uint8_t pdo = 1; pdo <= 4; ++pdo) {
    const auto layout = can_monitor::layoutFromEds(std::get<eds::DataSheet>(sheet), 7, pdo);
    if (const auto* error = std::get_if<std::string>(&layout)) {
      FUZZ_CHECK(!error->empty(), "a refusal without a reason");
    } else if (const auto& made = std::get<std::optional<PdoLayout>>(layout)) {
      checkLayout(*made);
      const uint8_t data[8] = {0xFF, 0x00, 0x80, 0x7F, 0x01, 0xFE, 0x55, 0xAA};
      checkDecoding(*made, data);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> input(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    fromMapping(input);
  } else {
    fromEds(input);
  }
  return 0;
}
