// The value types cotool reads and writes by SDO, and how it prints and parses their values.
// The driver library moves 1, 2 or 4 bytes (KCO_TYPE_U8/U16/U32) or a text; signed numbers,
// booleans and REAL32 travel as the unsigned number of their width and are converted here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cotool {

enum class ValueType { boolean, u8, u16, u32, i8, i16, i32, real32, text };

// "u8", "i16", "real32", "text", ... (the TYPE words of the command line).
std::optional<ValueType> valueTypeFromWord(std::string_view word);
std::string_view wordOf(ValueType type);
// The type of a CiA data type code (an EDS DataType); nothing for the types cotool cannot read
// (64-bit numbers, octet strings, domains, ...).
std::optional<ValueType> valueTypeOfDataType(uint16_t dataType);

// The KCO_TYPE_* code the value travels as.
uint16_t transferType(ValueType type);

// A number received (the low bytes of `raw` as the library delivered them), printed:
// unsigned as "250 (0x00FA)", signed as "-5", booleans as "1 (true)", REAL32 as "1234.5".
std::string formatNumber(ValueType type, uint32_t raw);

// A value typed by the user, as the bytes to send (its width's unsigned number); nothing when it
// is not a value of the type.
std::optional<uint32_t> parseValue(ValueType type, std::string_view text);

}  // namespace cotool
