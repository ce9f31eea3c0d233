/*
 * Maps access types to and from their EDS names, sorts indexes into the file's object lists, and
 * looks up objects and entries in a data sheet. An object is found by binary search on index, then
 * an entry by a linear scan of that object's entries by sub-index.
 */
#include "eds/data_sheet.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "eds/ini_sections.h"

namespace eds {
namespace {

struct AccessName {
  AccessType type;
  std::string_view name;
};

constexpr std::array<AccessName, 6> kAccessNames{{
    {AccessType::ro, "ro"},
    {AccessType::wo, "wo"},
    {AccessType::rw, "rw"},
    {AccessType::rwr, "rwr"},
    {AccessType::rww, "rww"},
    {AccessType::constant, "const"},
}};

}  // namespace

std::string_view accessTypeName(AccessType type) {
  for (const AccessName& entry : kAccessNames) {
    if (entry.type == type) return entry.name;
  }
  // Every enumerator has a row above, so only a value outside the enum gets here.
  return "ro";
}

std::optional<AccessType> accessTypeFromName(std::string_view name) {
  for (const AccessName& entry : kAccessNames) {
    if (equalIgnoringCase(entry.name, name)) return entry.type;
  }
  return std::nullopt;
}

bool readable(AccessType type) { return type != AccessType::wo; }

// Besides rw and wo, rwr and rww count as writable.
bool writable(AccessType type) { return type != AccessType::ro && type != AccessType::constant; }

ObjectList objectListOf(uint16_t index) {
  if (index == 0x1000 || index == 0x1001 || index == 0x1018) return ObjectList::mandatory;
  if (index >= 0x2000 && index <= 0x5FFF) return ObjectList::manufacturer;
  return ObjectList::optional;
}

const Object* DataSheet::object(uint16_t index) const {
  // Binary search by index: correct only while objects stays in ascending index order.
  const auto it = std::ranges::lower_bound(objects, index, {}, &Object::index);
  return it != objects.end() && it->index == index ? &*it : nullptr;
}

const Entry* DataSheet::entry(uint16_t index, uint8_t subIndex) const {
  const Object* found = object(index);
  if (found == nullptr) return nullptr;
  for (const Entry& entry : found->entries) {
    if (entry.subIndex == subIndex) return &entry;
  }
  return nullptr;
}

std::string dataTypeName(uint16_t code) {
  if (const auto info = cia301::dataTypeInfo(code)) return std::string(info->name);
  // A uint16_t in "0x%04X" takes at most six characters plus the terminator, e.g. 64 gives
  // "0x0040".
  char number[8];
  std::snprintf(number, sizeof number, "0x%04X", code);
  return number;
}

}  // namespace eds
