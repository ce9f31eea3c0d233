// One SDO transfer at a time through the driver library: start it, run kcoLoop until the
// library reports its completion (its own time-out ends every transfer) or the user stops
// cotool, and hand back the code and the value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "value_type.h"

namespace cotool {

// What a transfer ends with when the user stopped cotool before it completed (no code of the
// library's).
inline constexpr uint16_t kStoppedByUser = 0;

// The SDO completion callback (upload and download) to register with kcoInit.
void onSdoDone(uint8_t node, uint16_t code);

struct ReadResult {
  uint16_t code = 0;  // KCO_SDO_DONE, or why not (a text from kcoGetText)
  uint32_t raw = 0;   // a number: the bytes received, little endian
  std::string text;   // a text
};

ReadResult readValue(uint8_t node, uint16_t index, uint8_t subIndex, ValueType type);
// `raw`: the value's bytes as an unsigned number of the type's width.
uint16_t writeValue(uint8_t node, uint16_t index, uint8_t subIndex, ValueType type, uint32_t raw);

// The value read, as cotool prints it (a text escaped, see printable.h), with the unit after
// the number: "300 ms (0x012C)".
std::string formatRead(ValueType type, const ReadResult& result, std::string_view unit = {});

}  // namespace cotool
