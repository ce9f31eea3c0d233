// Texts that come from outside (device names and any string a node sends, the content of a file
// a message quotes) as they are printed on a terminal: neither a node nor a file may drive the
// user's terminal (ESC [ 2 J clears it).
#pragma once

#include <string>
#include <string_view>

namespace terminal_text {

// Printable ASCII (0x20..0x7E) as it is, a backslash doubled, every other byte as \xHH. CANopen
// texts (VISIBLE_STRING) are printable ASCII, so a proper device name comes out unchanged.
inline std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte <= 0x7e) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

}  // namespace terminal_text
