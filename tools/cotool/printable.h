// Texts that come from the bus (device names, any string a node sends) as they are printed: a
// node must not be able to drive the user's terminal (ESC [ 2 J clears it).
#pragma once

#include <string>
#include <string_view>

namespace cotool {

// Printable ASCII (0x20..0x7E) as it is, a backslash doubled, every other byte as \xHH. CANopen
// texts (VISIBLE_STRING) are printable ASCII, so a proper device name comes out unchanged.
std::string printable(std::string_view text);

}  // namespace cotool
