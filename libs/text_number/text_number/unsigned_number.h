// An unsigned number written as text: "0x" or "0X" and hexadecimal digits, otherwise digits in
// the base the caller reads plain numbers in. The whole text is the number, at most `max`;
// anything else (empty text, a sign, a space, a digit too many) gives nothing.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace text_number {

// How digits without the 0x prefix are read.
enum class Plain {
  decimal,
  hexadecimal,     // a sub-index in an EDS address ("0x1018sub4")
  decimalOrOctal,  // CiA 306: a leading 0 makes the number octal
};

inline std::optional<uint64_t> parseUnsigned(std::string_view text, uint64_t max,
                                             Plain plain = Plain::decimal) {
  int base = plain == Plain::hexadecimal ? 16 : 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  } else if (plain == Plain::decimalOrOctal && text.size() > 1 && text[0] == '0') {
    text.remove_prefix(1);
    base = 8;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return value;
}

}  // namespace text_number
