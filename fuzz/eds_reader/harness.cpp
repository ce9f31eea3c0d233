// EDS files fed arbitrary bytes: the reader that cotool --eds (and later canmonitor) runs on
// files users hand it.
//
// Promises checked:
//  - a refused file says why and names a line of the file (0: the file as a whole);
//  - in an accepted file every object has an index (never 0), each once, in ascending order; a
//    variable has exactly one entry, sub-index 0, with the object's name; the entries of an
//    array or record are in ascending order, each once; every entry has a name, a basic data
//    type and one of the six access types;
//  - data type and access type are as the file says: the DataType number and AccessType word of
//    the entry's own section (found here by the harness, through the INI layer alone) are those
//    of the model;
//  - the bounds hold: in an accepted file no name is longer than CiA 306 allows, no section
//    name, key or value longer, and no more sections or key lines, than the reader takes;
//  - what the writer writes from the model reads back as the same model;
//  - nothing is read beyond the input: it is parsed from a buffer of exactly its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "eds/ini_sections.h"
#include "eds/reader.h"
#include "eds/writer.h"
#include "fuzz_check.h"

namespace {

std::size_t lineCount(std::string_view text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  return lines + 1;
}

// The harness's own reading of the section names: "1018" and "1018sub4" (hex, any case).
std::map<std::pair<unsigned, int>, const eds::Section*> sectionsByNumber(
    const std::vector<eds::Section>& sections) {
  std::map<std::pair<unsigned, int>, const eds::Section*> found;
  for (const eds::Section& section : sections) {
    const std::string name = eds::lowerCase(section.name);
    const std::size_t sub = name.find("sub");
    const std::string index = name.substr(0, sub);
    if (index.empty() || index.size() > 4 ||
        index.find_first_not_of("0123456789abcdef") != std::string::npos) {
      continue;
    }
    int subIndex = -1;
    if (sub != std::string::npos) {
      const std::string subText = name.substr(sub + 3);
      if (subText.empty() || subText.size() > 2 ||
          subText.find_first_not_of("0123456789abcdef") != std::string::npos) {
        continue;
      }
      subIndex = static_cast<int>(std::strtoul(subText.c_str(), nullptr, 16));
    }
    found[{static_cast<unsigned>(std::strtoul(index.c_str(), nullptr, 16)), subIndex}] = &section;
  }
  return found;
}

void checkAsRead(const eds::DataSheet& sheet, std::string_view text) {
  auto split = eds::splitSections(text);
  FUZZ_CHECK(std::holds_alternative<std::vector<eds::Section>>(split),
             "the INI layer refuses a file the reader accepted");
  const auto& all = std::get<std::vector<eds::Section>>(split);
  FUZZ_CHECK(all.size() <= eds::kMaxSections, "%zu sections taken", all.size());
  std::size_t keyLines = 0;
  for (const eds::Section& section : all) {
    FUZZ_CHECK(section.name.size() <= eds::kMaxNameLength, "a section name of %zu characters",
               section.name.size());
    for (const eds::KeyLine& key : section.keys) {
      FUZZ_CHECK(key.key.size() <= eds::kMaxNameLength && key.value.size() <= eds::kMaxValueLength,
                 "a key of %zu or a value of %zu characters", key.key.size(), key.value.size());
    }
    keyLines += section.keys.size();
  }
  FUZZ_CHECK(keyLines <= eds::kMaxKeyLines, "%zu key lines taken", keyLines);
  const auto sections = sectionsByNumber(all);
  for (const eds::Object& object : sheet.objects) {
    const bool variable = object.objectType == cia301::ObjectCode::variable;
    for (const eds::Entry& entry : object.entries) {
      const auto it = sections.find({object.index, variable ? -1 : entry.subIndex});
      FUZZ_CHECK(it != sections.end(), "no section for 0x%04X sub %u", object.index,
                 entry.subIndex);
      const eds::KeyLine* type = it->second->find("DataType");
      const eds::KeyLine* access = it->second->find("AccessType");
      FUZZ_CHECK(type != nullptr && access != nullptr, "an entry without DataType or AccessType");
      FUZZ_CHECK(std::strtoull(type->value.c_str(), nullptr, 0) == entry.dataType,
                 "DataType %s read as 0x%04X", type->value.c_str(), entry.dataType);
      FUZZ_CHECK(eds::lowerCase(access->value) == eds::accessTypeName(entry.accessType),
                 "AccessType %s read as %s", access->value.c_str(),
                 std::string(eds::accessTypeName(entry.accessType)).c_str());
    }
  }
}

void checkShape(const eds::DataSheet& sheet) {
  for (std::size_t i = 0; i < sheet.objects.size(); ++i) {
    const eds::Object& object = sheet.objects[i];
    FUZZ_CHECK(object.index != 0, "an object without index");
    FUZZ_CHECK(i == 0 || sheet.objects[i - 1].index < object.index, "objects out of order");
    FUZZ_CHECK(!object.parameterName.empty(), "an object without name");
    FUZZ_CHECK(object.parameterName.size() <= eds::kMaxParameterName, "a name of %zu characters",
               object.parameterName.size());
    if (object.objectType == cia301::ObjectCode::variable) {
      FUZZ_CHECK(object.entries.size() == 1 && object.entries[0].subIndex == 0 &&
                     object.entries[0].parameterName == object.parameterName,
                 "a variable that is not one entry at sub-index 0 with its name");
    }
    for (std::size_t k = 0; k < object.entries.size(); ++k) {
      const eds::Entry& entry = object.entries[k];
      FUZZ_CHECK(k == 0 || object.entries[k - 1].subIndex < entry.subIndex, "entries out of order");
      FUZZ_CHECK(!entry.parameterName.empty(), "an entry without name");
      FUZZ_CHECK(entry.parameterName.size() <= eds::kMaxParameterName, "a name of %zu characters",
                 entry.parameterName.size());
      FUZZ_CHECK(cia301::dataTypeInfo(entry.dataType).has_value(), "data type 0x%04X",
                 entry.dataType);
      FUZZ_CHECK(eds::accessTypeFromName(eds::accessTypeName(entry.accessType)) == entry.accessType,
                 "an access type outside the six");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::unique_ptr<char[]> bytes(new char[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(bytes.get(), data, size);
  const std::string_view text(bytes.get(), size);
  auto read = eds::readDataSheet(text);
  if (const auto* error = std::get_if<eds::ReadError>(&read)) {
    FUZZ_CHECK(!error->message.empty(), "a file refused without a reason");
    FUZZ_CHECK(error->line <= lineCount(text), "error on line %zu of a file of %zu lines",
               error->line, lineCount(text));
    return 0;
  }
  const eds::DataSheet& sheet = std::get<eds::DataSheet>(read);
  checkShape(sheet);
  checkAsRead(sheet, text);
  const std::string written = eds::writeDataSheet(sheet);
  auto again = eds::readDataSheet(written);
  FUZZ_CHECK(std::holds_alternative<eds::DataSheet>(again), "the written file is refused: %s",
             std::holds_alternative<eds::ReadError>(again)
                 ? eds::describe(std::get<eds::ReadError>(again), "written").c_str()
                 : "");
  FUZZ_CHECK(std::get<eds::DataSheet>(again) == sheet, "written and read again, the model changed");
  return 0;
}
