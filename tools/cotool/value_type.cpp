/*
 * Maps between the TYPE words of the command line, CiA data type codes, the library's transfer
 * widths and the text of values. kWords serves both word lookups, and bitsOf gives the width that
 * transferType, formatNumber and parseValue work from. A value travels as the unsigned number of
 * its width. formatNumber masks and reinterprets that number as two's complement or as float bits.
 * parseValue builds it from text and checks the range.
 */
#include "value_type.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "cia301/data_types.h"
#include "drivers/canopen.h"
#include "text_number/unsigned_number.h"

namespace cotool {
namespace {

struct TypeWord {
  ValueType type;
  std::string_view word;
};

constexpr std::array<TypeWord, 9> kWords{{
    {ValueType::boolean, "bool"},
    {ValueType::u8, "u8"},
    {ValueType::u16, "u16"},
    {ValueType::u32, "u32"},
    {ValueType::i8, "i8"},
    {ValueType::i16, "i16"},
    {ValueType::i32, "i32"},
    {ValueType::real32, "real32"},
    {ValueType::text, "text"},
}};

// real32 and text fall to the default of 32 bits.
unsigned bitsOf(ValueType type) {
  switch (type) {
    case ValueType::boolean:
    case ValueType::u8:
    case ValueType::i8: return 8;
    case ValueType::u16:
    case ValueType::i16: return 16;
    default: return 32;
  }
}

// The unsigned number of `bits` bits as the signed number it holds (two's complement).
int64_t signedOf(uint32_t raw, unsigned bits) {
  // 64-bit arithmetic keeps the shift defined at 32 bits.
  const uint64_t value = raw & ((uint64_t{1} << bits) - 1);
  const uint64_t sign = uint64_t{1} << (bits - 1);
  // Worked example, raw 0xFB with 8 bits: sign is 0x80, 0xFB ^ 0x80 = 0x7B = 123, and 123 - 128 =
  // -5.
  return static_cast<int64_t>(value ^ sign) - static_cast<int64_t>(sign);
}

std::optional<float> parseFloat(std::string_view text) {
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used, so "1.5x" fails.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<uint64_t> parseUnsigned(std::string_view text) {
  // Capped at the u32 maximum here; callers check the narrower ranges themselves.
  return text_number::parseUnsigned(text, 0xFFFFFFFF);
}

}  // namespace

std::optional<ValueType> valueTypeFromWord(std::string_view word) {
  for (const TypeWord& entry : kWords) {
    if (entry.word == word) return entry.type;
  }
  return std::nullopt;
}

std::string_view wordOf(ValueType type) {
  for (const TypeWord& entry : kWords) {
    if (entry.type == type) return entry.word;
  }
  // Reached only for a value outside the enum, since kWords holds all nine types.
  return "?";
}

std::optional<ValueType> valueTypeOfDataType(uint16_t dataType) {
  using cia301::DataType;
  switch (static_cast<DataType>(dataType)) {
    case DataType::boolean: return ValueType::boolean;
    case DataType::integer8: return ValueType::i8;
    case DataType::integer16: return ValueType::i16;
    case DataType::integer32: return ValueType::i32;
    case DataType::unsigned8: return ValueType::u8;
    case DataType::unsigned16: return ValueType::u16;
    case DataType::unsigned32: return ValueType::u32;
    case DataType::real32: return ValueType::real32;
    case DataType::visibleString: return ValueType::text;
    default: return std::nullopt;
  }
}

uint16_t transferType(ValueType type) {
  if (type == ValueType::text) return KCO_TYPE_TEXT;
  switch (bitsOf(type)) {
    case 8: return KCO_TYPE_U8;
    case 16: return KCO_TYPE_U16;
    default: return KCO_TYPE_U32;
  }
}

std::string formatNumber(ValueType type, uint32_t raw) {
  char text[48];
  switch (type) {
    case ValueType::boolean:
      // Only the low byte counts: raw 0x100 prints "0 (false)".
      std::snprintf(text, sizeof text, "%u (%s)", raw & 0xFF, (raw & 0xFF) != 0 ? "true" : "false");
      break;
    case ValueType::u8:
      std::snprintf(text, sizeof text, "%u (0x%02X)", raw & 0xFF, raw & 0xFF);
      break;
    case ValueType::u16:
      std::snprintf(text, sizeof text, "%u (0x%04X)", raw & 0xFFFF, raw & 0xFFFF);
      break;
    case ValueType::u32: std::snprintf(text, sizeof text, "%u (0x%08X)", raw, raw); break;
    case ValueType::i8:
    case ValueType::i16:
    case ValueType::i32:
      // For example, i16 with raw 0xFFFF prints -1.
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(signedOf(raw, bitsOf(type))));
      break;
    // to_chars gets one byte less than the buffer, so the terminator always fits.
    case ValueType::real32: {
      // The shortest text that reads back as the same float.
      const auto end = std::to_chars(text, text + sizeof text - 1, std::bit_cast<float>(raw)).ptr;
      *end = '\0';
      break;
    }
    // Texts are printed by formatRead, not here.
    case ValueType::text: text[0] = '\0'; break;
  }
  return text;
}

std::optional<uint32_t> parseValue(ValueType type, std::string_view text) {
  const unsigned bits = bitsOf(type);
  switch (type) {
    case ValueType::text: return std::nullopt;
    case ValueType::real32: {
      const auto value = parseFloat(text);
      // Infinity and NaN are refused even when from_chars reads "inf" or "nan".
      if (!value || !std::isfinite(*value)) return std::nullopt;
      return std::bit_cast<uint32_t>(*value);
    }
    case ValueType::i8:
    case ValueType::i16:
    case ValueType::i32: {
      // The sign is split off and the magnitude is parsed as unsigned.
      const bool negative = text.starts_with('-');
      const auto magnitude = parseUnsigned(negative ? text.substr(1) : text);
      // For i8 the limit is 128, so the range is -128..127: "-128" gives 0x80 and "128" fails.
      const uint64_t limit = uint64_t{1} << (bits - 1);  // of the negative side
      if (!magnitude || *magnitude > (negative ? limit : limit - 1)) return std::nullopt;
      const int64_t value =
          negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude);
      // Masked to the width, so -1 as i16 becomes 0xFFFF.
      return static_cast<uint32_t>(static_cast<uint64_t>(value) & ((uint64_t{1} << bits) - 1));
    }
    default: {
      const auto value = parseUnsigned(text);
      // bool takes 0 or 1 only; u8 takes up to 255, u16 up to 65535, and u32 up to 0xFFFFFFFF.
      const uint64_t max = type == ValueType::boolean ? 1 : (uint64_t{1} << bits) - 1;
      if (!value || *value > max) return std::nullopt;
      return static_cast<uint32_t>(*value);
    }
  }
}

}  // namespace cotool
