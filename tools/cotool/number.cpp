/*
 * Parses a command-line number, decimal or with a 0x/0X prefix hexadecimal, and rejects trailing
 * characters or values above max.
 */
#include "number.h"

#include <charconv>

namespace cotool {

std::optional<uint32_t> number(std::string_view text, uint32_t max) {
  int base = 10;
  // A bare "0x" is not longer than 2, so it stays decimal and fails at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return value;
}

}  // namespace cotool
