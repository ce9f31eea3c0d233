/*
 * Turns EDS text into a DataSheet in fixed stages. splitSections parses the INI lines,
 * indexSections maps every section whose name is a hex number to its object or sub-index, and
 * listedObjects collects the indexes the object lists name. Each listed object is then read from
 * its section. Every stage stops at the first problem with a ReadError naming the line, so no
 * partly filled sheet leaves readDataSheet. ObjectSections only points into the section vector,
 * which must outlive it.
 */
#include "eds/reader.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "text_number/unsigned_number.h"

namespace eds {
namespace {

using Failure = std::optional<ReadError>;

// An unsigned number as CiA 306 writes it: decimal, 0x hexadecimal or 0 octal.
std::optional<uint64_t> parseNumber(std::string_view text, uint64_t max) {
  return text_number::parseUnsigned(text, max, text_number::Plain::decimalOrOctal);
}

// Bare hex digits only, with no 0x or sign. '1018' gives 0x1018, while '0x1018' fails because
// from_chars stops at 'x'. The digit cap keeps indexes within four digits and sub-indexes within
// two.
std::optional<unsigned> parseHex(std::string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Zero-padded to the given width: hex(0x1018, 4) is '0x1018' and hex(7, 1) is '0x7'.
std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// Where the sections of objects and of their sub-indexes are, by number.
struct ObjectSections {
  // These are ordered maps, so the sub-index sections of one index sit together in sub-index
  // order, which readObject walks with lower_bound.
  std::map<uint16_t, const Section*> objects;
  std::map<std::pair<uint16_t, uint8_t>, const Section*> subs;
};

// [1018] and [1018sub4] (hex, any case); other sections are no object's.
std::variant<ObjectSections, ReadError> indexSections(const std::vector<Section>& sections) {
  ObjectSections found;
  for (const Section& section : sections) {
    const std::string_view name = section.name;
    // Splits at 'sub' in any case; a name such as FileInfo fails parseHex and belongs to no
    // object.
    const std::size_t sub = lowerCase(name).find("sub");
    const auto index = parseHex(name.substr(0, sub), 4);
    if (!index) continue;
    const Section** slot = nullptr;
    if (sub == std::string_view::npos) {
      slot = &found.objects[static_cast<uint16_t>(*index)];
    } else {
      const auto subIndex = parseHex(name.substr(sub + 3), 2);
      if (!subIndex) continue;
      slot = &found.subs[{static_cast<uint16_t>(*index), static_cast<uint8_t>(*subIndex)}];
    }
    // Two spellings of one number collide here, such as [18] and [0018], or [1018sub4] and
    // [1018sub04]. splitSections only caught names that are equal when case is ignored.
    if (*slot != nullptr) {
      return ReadError{section.line, "section [" + section.name + "] is the same object as [" +
                                         (*slot)->name + "] on line " +
                                         std::to_string((*slot)->line)};
    }
    *slot = &section;
  }
  return found;
}

struct Listed {
  uint16_t index;
  std::size_t line;  // of its key in the list
};

// The indexes the three object lists name, each once.
std::variant<std::vector<Listed>, ReadError> listedObjects(const std::vector<Section>& sections) {
  std::vector<Listed> listed;
  // Shared by all three lists, so an index named in two lists is refused as well.
  std::map<uint16_t, std::size_t> seen;
  bool anyList = false;
  for (const Section& section : sections) {
    if (!equalIgnoringCase(section.name, "MandatoryObjects") &&
        !equalIgnoringCase(section.name, "OptionalObjects") &&
        !equalIgnoringCase(section.name, "ManufacturerObjects")) {
      continue;
    }
    anyList = true;
    const KeyLine* count = section.find("SupportedObjects");
    if (count == nullptr) {
      return ReadError{section.line, "[" + section.name + "] has no SupportedObjects"};
    }
    const auto n = parseNumber(count->value, 0xFFFF);
    if (!n) {
      return ReadError{count->line,
                       "SupportedObjects must be a number 0..65535, not '" + count->value + "'"};
    }
    std::vector<bool> given(*n + 1, false);  // by position: "1" and "01" are one key
    for (const KeyLine& key : section.keys) {
      if (&key == count) continue;
      // Positions are parsed with SupportedObjects as the maximum, so a key above it fails. With
      // SupportedObjects=0, every numbered key fails.
      const auto position = parseNumber(key.key, *n);
      if (!position || *position == 0) {
        return ReadError{key.line, "key " + key.key + " in [" + section.name +
                                       "]: the keys are SupportedObjects and 1.." +
                                       std::to_string(*n)};
      }
      if (given[*position]) {
        return ReadError{key.line, "key " + key.key + " in [" + section.name + "] given again"};
      }
      given[*position] = true;
      const auto index = parseNumber(key.value, 0xFFFF);
      if (!index || *index == 0) {
        return ReadError{key.line,
                         "an object index 0x0001..0xFFFF is wanted, not '" + key.value + "'"};
      }
      const auto [it, added] = seen.emplace(static_cast<uint16_t>(*index), key.line);
      if (!added) {
        return ReadError{key.line, "object " + hex(static_cast<unsigned>(*index), 4) +
                                       " listed again (first on line " +
                                       std::to_string(it->second) + ")"};
      }
      listed.push_back({static_cast<uint16_t>(*index), key.line});
    }
    // Every position 1..N must have appeared: SupportedObjects=3 with keys 1 and 3 reports key 2
    // as missing.
    const auto missing = std::find(given.begin() + 1, given.end(), false);
    if (missing != given.end()) {
      return ReadError{count->line, "SupportedObjects=" + count->value + " but key " +
                                        std::to_string(missing - given.begin()) +
                                        " is missing in [" + section.name + "]"};
    }
  }
  if (!anyList) {
    return ReadError{0,
                     "no object list ([MandatoryObjects], [OptionalObjects], "
                     "[ManufacturerObjects]): not an EDS"};
  }
  return listed;
}

// Sets found to the key or to null. When the key is missing, it returns an error at the section's
// header line.
Failure required(const Section& section, std::string_view key, const KeyLine*& found) {
  found = section.find(key);
  if (found != nullptr) return std::nullopt;
  return ReadError{section.line, "[" + section.name + "] has no " + std::string(key)};
}

std::optional<std::string> optionalValue(const Section& section, std::string_view key) {
  const KeyLine* found = section.find(key);
  if (found == nullptr) return std::nullopt;
  return found->value;
}

// The object type a section declares (a variable when it says none).
std::variant<cia301::ObjectCode, ReadError> objectTypeOf(const Section& section) {
  const KeyLine* key = section.find("ObjectType");
  if (key == nullptr) return cia301::ObjectCode::variable;
  const auto code = parseNumber(key->value, 0xFF);
  if (code && (*code == 0x7 || *code == 0x8 || *code == 0x9)) {
    return static_cast<cia301::ObjectCode>(*code);
  }
  return ReadError{key->line, "ObjectType must be 0x7 (VAR), 0x8 (ARRAY) or 0x9 (RECORD), not '" +
                                  key->value + "'"};
}

// A section's ParameterName: given, not empty, and no longer than CiA 306 allows.
Failure readName(const Section& section, std::string& name) {
  const KeyLine* key = nullptr;
  if (auto missing = required(section, "ParameterName", key)) return missing;
  if (key->value.empty()) return ReadError{key->line, "empty ParameterName"};
  if (key->value.size() > kMaxParameterName) {
    return ReadError{key->line, "a ParameterName of " + std::to_string(key->value.size()) +
                                    " characters (at most " + std::to_string(kMaxParameterName) +
                                    " are allowed)"};
  }
  name = key->value;
  return std::nullopt;
}

// A value: a variable's section or a sub-index section.
Failure readEntry(const Section& section, uint8_t subIndex, Entry& entry) {
  entry.subIndex = subIndex;
  if (auto error = readName(section, entry.parameterName)) return error;
  const KeyLine* key = nullptr;
  if (auto missing = required(section, "DataType", key)) return missing;
  const auto type = parseNumber(key->value, 0xFFFF);
  // Only type numbers that cia301::dataTypeInfo knows are taken.
  if (!type || !cia301::dataTypeInfo(static_cast<uint16_t>(*type))) {
    return ReadError{key->line,
                     "DataType must be a basic data type 0x0001..0x001B, not '" + key->value + "'"};
  }
  entry.dataType = static_cast<uint16_t>(*type);
  if (auto missing = required(section, "AccessType", key)) return missing;
  const auto access = accessTypeFromName(key->value);
  if (!access) {
    return ReadError{key->line,
                     "AccessType must be ro, wo, rw, rwr, rww or const, not '" + key->value + "'"};
  }
  entry.accessType = *access;
  if (const KeyLine* mapping = section.find("PDOMapping")) {
    // A maximum of 1 lets only 0 and 1 through. When the key is absent, pdoMapping keeps the
    // Entry's own default.
    const auto flag = parseNumber(mapping->value, 1);
    if (!flag)
      return ReadError{mapping->line, "PDOMapping must be 0 or 1, not '" + mapping->value + "'"};
    entry.pdoMapping = *flag == 1;
  }
  // These are kept as written and are not checked against the DataType.
  entry.defaultValue = optionalValue(section, "DefaultValue");
  entry.lowLimit = optionalValue(section, "LowLimit");
  entry.highLimit = optionalValue(section, "HighLimit");
  entry.unit = optionalValue(section, "Unit");
  return std::nullopt;
}

Failure readObject(const Section& section, uint16_t index, const ObjectSections& all,
                   Object& object) {
  object.index = index;
  auto type = objectTypeOf(section);
  if (auto* error = std::get_if<ReadError>(&type)) return *error;
  object.objectType = std::get<cia301::ObjectCode>(type);
  // A variable is its own single entry at sub-index 0 and shares its ParameterName with the
  // object.
  if (object.objectType == cia301::ObjectCode::variable) {
    Entry entry;
    if (auto error = readEntry(section, 0, entry)) return error;
    object.parameterName = entry.parameterName;
    object.entries.push_back(std::move(entry));
    return std::nullopt;
  }
  if (auto error = readName(section, object.parameterName)) return error;
  const KeyLine* key = nullptr;
  if (const KeyLine* compact = section.find("CompactSubObj")) {
    // An unreadable value is refused as well, since an empty optional never equals 0.
    if (parseNumber(compact->value, 0xFF) != 0u) {
      return ReadError{compact->line,
                       "CompactSubObj is not supported: write each sub-index as a "
                       "section of its own ([" +
                           section.name + "sub1], ...)"};
    }
  }
  if (auto missing = required(section, "SubNumber", key)) return missing;
  // 256 is allowed because sub-indexes 0..0xFF make at most 256 sections.
  const auto count = parseNumber(key->value, 0x100);
  if (!count)
    return ReadError{key->line, "SubNumber must be a number 0..256, not '" + key->value + "'"};
  // {index, 0} is the smallest key for this index; the loop ends at the first key of another
  // index.
  const auto first = all.subs.lower_bound({index, 0});
  for (auto it = first; it != all.subs.end() && it->first.first == index; ++it) {
    const Section& sub = *it->second;
    auto subType = objectTypeOf(sub);
    if (auto* error = std::get_if<ReadError>(&subType)) return *error;
    if (std::get<cia301::ObjectCode>(subType) != cia301::ObjectCode::variable) {
      return ReadError{sub.find("ObjectType")->line, "a sub-index is a variable (ObjectType 0x7)"};
    }
    Entry entry;
    if (auto error = readEntry(sub, it->first.second, entry)) return error;
    object.entries.push_back(std::move(entry));
  }
  // Only the count is compared, so the sub-index numbers need not be contiguous.
  if (object.entries.size() != *count) {
    return ReadError{key->line, "SubNumber=" + key->value + " but " +
                                    std::to_string(object.entries.size()) +
                                    " sub-index sections [" + section.name + "subN] follow"};
  }
  return std::nullopt;
}

// Section names are unique when case is ignored, so at most one section contributes.
Keys keysOf(const std::vector<Section>& sections, std::string_view name) {
  Keys keys;
  for (const Section& section : sections) {
    if (!equalIgnoringCase(section.name, name)) continue;
    for (const KeyLine& key : section.keys) keys.emplace_back(key.key, key.value);
  }
  return keys;
}

}  // namespace

std::variant<DataSheet, ReadError> readDataSheet(std::string_view text) {
  auto split = splitSections(text);
  if (auto* error = std::get_if<ReadError>(&split)) return *error;
  const std::vector<Section>& sections = std::get<std::vector<Section>>(split);
  // Located before the lists are read so that each listed index can be matched to its section.
  // Sub-index sections of unlisted objects are never read.
  auto located = indexSections(sections);
  if (auto* error = std::get_if<ReadError>(&located)) return *error;
  const ObjectSections& all = std::get<ObjectSections>(located);
  auto listed = listedObjects(sections);
  if (auto* error = std::get_if<ReadError>(&listed)) return *error;

  DataSheet sheet;
  sheet.fileInfo = keysOf(sections, "FileInfo");
  sheet.deviceInfo = keysOf(sections, "DeviceInfo");
  sheet.dummyUsage = keysOf(sections, "DummyUsage");
  sheet.comments = keysOf(sections, "Comments");
  // Objects are read in list order, and the first bad one ends the read.
  for (const Listed& item : std::get<std::vector<Listed>>(listed)) {
    const auto it = all.objects.find(item.index);
    if (it == all.objects.end()) {
      char name[8];
      // The section name as an EDS writes it, in bare hex, such as 1018.
      std::snprintf(name, sizeof name, "%X", item.index);
      return ReadError{item.line, "object " + hex(item.index, 4) +
                                      " is listed but has no section [" + name + "]"};
    }
    Object object;
    if (auto error = readObject(*it->second, item.index, all, object)) return *error;
    sheet.objects.push_back(std::move(object));
  }
  // Sorted by index, so the sheet does not depend on which list or position named an object.
  std::ranges::sort(sheet.objects, {}, &Object::index);
  return sheet;
}

// Gives 'file.eds:12: message', or 'file.eds: message' when the line is 0.
std::string describe(const ReadError& error, std::string_view fileName) {
  std::string text(fileName);
  if (error.line != 0) text += ":" + std::to_string(error.line);
  return text + ": " + error.message;
}

}  // namespace eds
