/*
 * Resolves the names and numbers a user types into objects of a DataSheet, and formats numbers
 * back into the same notation. findByName scans every object and entry once. It collects exact
 * matches that ignore case and, on the side, up to five names that contain the typed text.
 * parseAddress and addressText share the '0x1018sub4' form, with the sub-index in hex.
 */
#include "eds/lookup.h"

#include <cstdio>
#include <vector>

#include "eds/ini_sections.h"
#include "text_number/unsigned_number.h"

namespace eds {
namespace {

constexpr std::size_t kMaxSuggestions = 5;

}  // namespace

std::variant<Found, std::string> findByName(const DataSheet& sheet, std::string_view name) {
  std::vector<Found> matches;
  std::vector<std::string> similar;
  const std::string wanted = lowerCase(name);
  const auto consider = [&](const Object& object, const Entry* entry) {
    const std::string& candidate = entry != nullptr ? entry->parameterName : object.parameterName;
    if (equalIgnoringCase(candidate, name)) {
      matches.push_back({&object, entry});
    } else if (similar.size() < kMaxSuggestions && !wanted.empty() &&
               lowerCase(candidate).find(wanted) != std::string::npos) {
      similar.push_back(candidate);
    }
  };
  for (const Object& object : sheet.objects) {
    // A plain variable's single entry carries the object's name, so it is offered once, under its
    // entry, instead of twice.
    if (object.objectType == cia301::ObjectCode::variable && object.entries.size() == 1) {
      consider(object, &object.entries.front());
      continue;
    }
    consider(object, nullptr);
    for (const Entry& entry : object.entries) consider(object, &entry);
  }
  // Exactly one match is the answer; none or several become a message.
  if (matches.size() == 1) return matches.front();
  std::string quoted = "'" + std::string(name) + "'";
  if (matches.empty()) {
    std::string message = "no object named " + quoted + " in the EDS";
    for (std::size_t i = 0; i < similar.size(); ++i) {
      message += (i == 0 ? " (similar: " : ", ") + similar[i];
    }
    return similar.empty() ? message : message + ")";
  }
  std::string message = quoted + " names " + std::to_string(matches.size()) + " objects:";
  for (const Found& match : matches) {
    message +=
        " " + (match.entry != nullptr ? addressText(match.object->index, match.entry->subIndex)
                                      : indexText(match.object->index));
  }
  return message + "; give the number";
}

std::optional<Address> parseAddress(std::string_view text) {
  // 'sub' is searched in a lower-case copy so any case is found. The position also holds in the
  // original text because the copy has the same length.
  const std::size_t sub = lowerCase(text).find("sub");
  std::string_view index = text.substr(0, sub);
  Address address;
  const auto parsedIndex = text_number::parseUnsigned(index, 0xFFFF);
  if (!parsedIndex) return std::nullopt;
  address.index = static_cast<uint16_t>(*parsedIndex);
  if (sub != std::string_view::npos) {
    const auto parsedSub =
        text_number::parseUnsigned(text.substr(sub + 3), 0xFF, text_number::Plain::hexadecimal);
    if (!parsedSub) return std::nullopt;
    address.subIndex = static_cast<uint8_t>(*parsedSub);
  }
  return address;
}

std::string addressText(uint16_t index, uint8_t subIndex) {
  char text[24];
  // Index 0x1018 with sub 4 gives '0x1018sub4'; 24 bytes hold the longest, '0xFFFFsubFF'.
  std::snprintf(text, sizeof text, "0x%04Xsub%X", index, subIndex);
  return text;
}

std::string indexText(uint16_t index) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", index);
  return text;
}

}  // namespace eds
