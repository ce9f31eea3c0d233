// What a read or write on the command line names: OBJECT [SUB] [TYPE], where OBJECT is an index
// ("0x3004", "0x1018sub4") or, with an EDS, an object's ParameterName; SUB and TYPE may be left
// out where the EDS tells them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "eds/data_sheet.h"
#include "value_type.h"

namespace cotool {

struct Target {
  uint16_t index = 0;
  uint8_t subIndex = 0;
  ValueType type = ValueType::u8;
  const eds::Entry* entry = nullptr;  // what the EDS says of it; null when it does not list it
};

// `args`: OBJECT [SUB] [TYPE]; `sheet` null without an EDS. The error says what is missing or
// wrong (a usage error).
std::variant<Target, std::string> resolveTarget(std::span<const std::string> args,
                                                const eds::DataSheet* sheet);

// How cotool names an entry of the EDS in its output: "Serial number (0x1018sub4, UNSIGNED32)".
std::string describeEntry(const Target& target);

}  // namespace cotool
