// Finding an object of a data sheet the way a user names it: by its ParameterName (exact, case
// ignored) or by number ("0x3004", "0x1018sub4" with the sub-index in hex as in EDS section
// names).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "eds/data_sheet.h"

namespace eds {

struct Found {
  const Object* object = nullptr;
  const Entry* entry = nullptr;  // null when the name is that of an array or record as a whole
};

// The one object or entry of that name, or why there is none: unknown (with up to five names
// that contain the text, if any) or ambiguous (with the numbers of all that carry it).
std::variant<Found, std::string> findByName(const DataSheet& sheet, std::string_view name);

struct Address {
  uint16_t index = 0;
  std::optional<uint8_t> subIndex;
};

// "0x3004", "12292", "0x1018sub4" (the index decimal or 0x hex, the sub-index hex); nothing for
// text that is not such a number.
std::optional<Address> parseAddress(std::string_view text);

// "0x1018sub4", "0x1018".
std::string addressText(uint16_t index, uint8_t subIndex);
std::string indexText(uint16_t index);

}  // namespace eds
