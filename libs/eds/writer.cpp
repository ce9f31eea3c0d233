/*
 * Renders a DataSheet as EDS text in the form readDataSheet reads back. It writes the kept info
 * sections verbatim, then the three object lists numbered from 1, then each object's sections.
 * Everything is appended to one string. Objects appear in the order of sheet.objects, and
 * objectListOf the index chooses each object's list.
 */
#include "eds/writer.h"

#include <cstdio>
#include <string_view>

namespace eds {
namespace {

std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// An empty kept section is left out entirely instead of being written as a bare header.
void keys(std::string& out, std::string_view section, const Keys& pairs) {
  if (pairs.empty()) return;
  out += "[";
  out += section;
  out += "]\n";
  for (const auto& [key, value] : pairs) out += key + "=" + value + "\n";
  out += "\n";
}

void objectList(std::string& out, std::string_view section, const DataSheet& sheet,
                ObjectList list) {
  // Lines are gathered first because SupportedObjects, written above them, needs the final count.
  std::string lines;
  unsigned count = 0;
  for (const Object& object : sheet.objects) {
    if (objectListOf(object.index) != list) continue;
    lines += std::to_string(++count) + "=" + hex(object.index, 4) + "\n";
  }
  // Written even when empty, as SupportedObjects=0, so the output always has the object lists the
  // reader demands.
  out += "[";
  out += section;
  out += "]\nSupportedObjects=" + std::to_string(count) + "\n" + lines + "\n";
}

// The keys of one value: a variable's section or a sub-index section.
void entryKeys(std::string& out, const Entry& entry) {
  out += "ParameterName=" + entry.parameterName + "\n";
  out += "ObjectType=0x7\n";
  out += "DataType=" + hex(entry.dataType, 4) + "\n";
  out += "AccessType=" + std::string(accessTypeName(entry.accessType)) + "\n";
  if (entry.defaultValue) out += "DefaultValue=" + *entry.defaultValue + "\n";
  out += std::string("PDOMapping=") + (entry.pdoMapping ? "1" : "0") + "\n";
  if (entry.lowLimit) out += "LowLimit=" + *entry.lowLimit + "\n";
  if (entry.highLimit) out += "HighLimit=" + *entry.highLimit + "\n";
  if (entry.unit) out += "Unit=" + *entry.unit + "\n";
}

void objectSections(std::string& out, const Object& object) {
  char name[16];
  std::snprintf(name, sizeof name, "[%X]\n", object.index);
  out += name;
  // A plain variable's keys go straight into its own section, the form the reader takes for
  // ObjectType 0x7.
  if (object.objectType == cia301::ObjectCode::variable && object.entries.size() == 1) {
    entryKeys(out, object.entries.front());
    out += "\n";
    return;
  }
  out += "ParameterName=" + object.parameterName + "\n";
  out += "ObjectType=" + hex(static_cast<unsigned>(object.objectType), 1) + "\n";
  // hex(n, 1) writes values like 0x3; the reader's number parsing accepts 0x hex.
  out += "SubNumber=" + hex(static_cast<unsigned>(object.entries.size()), 1) + "\n\n";
  for (const Entry& entry : object.entries) {
    std::snprintf(name, sizeof name, "[%Xsub%X]\n", object.index, entry.subIndex);
    out += name;
    entryKeys(out, entry);
    out += "\n";
  }
}

}  // namespace

std::string writeDataSheet(const DataSheet& sheet) {
  std::string out;
  keys(out, "FileInfo", sheet.fileInfo);
  keys(out, "DeviceInfo", sheet.deviceInfo);
  keys(out, "DummyUsage", sheet.dummyUsage);
  keys(out, "Comments", sheet.comments);
  objectList(out, "MandatoryObjects", sheet, ObjectList::mandatory);
  objectList(out, "OptionalObjects", sheet, ObjectList::optional);
  objectList(out, "ManufacturerObjects", sheet, ObjectList::manufacturer);
  for (const Object& object : sheet.objects) objectSections(out, object);
  return out;
}

}  // namespace eds
