// Numbers on cotool's command line: decimal or 0x hexadecimal, the whole word, at most `max`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace cotool {

std::optional<uint32_t> number(std::string_view text, uint32_t max);

}  // namespace cotool
