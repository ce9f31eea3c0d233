// An electronic data sheet (EDS, CiA 306) as a model: the file and device information, and every
// object of the object dictionary it lists with its entries (sub-indexes). The reader makes one
// from a file's text, the writer the text from one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cia301/data_types.h"

namespace eds {

// AccessType of an entry: ro, wo, rw, rwr (read/write, mapped into transmit PDOs), rww
// (read/write, mapped into receive PDOs), const.
enum class AccessType { ro, wo, rw, rwr, rww, constant };

std::string_view accessTypeName(AccessType type);
// Case-insensitive, as CiA 306 writes them; nothing for any other text.
std::optional<AccessType> accessTypeFromName(std::string_view name);
bool readable(AccessType type);
bool writable(AccessType type);

// Keys of an information section ([FileInfo], [DeviceInfo], ...) in the order of the file.
using Keys = std::vector<std::pair<std::string, std::string>>;

// One value of the object dictionary: a variable's only entry (sub-index 0, the object's name),
// or one sub-index of an array or record.
struct Entry {
  uint8_t subIndex = 0;
  std::string parameterName;
  uint16_t dataType = 0;  // a static data type code (cia301::DataType)
  AccessType accessType = AccessType::ro;
  std::optional<std::string> defaultValue;  // as written: 0x..., a number, $NODEID+0x..., text
  bool pdoMapping = false;
  std::optional<std::string> lowLimit;
  std::optional<std::string> highLimit;
  // The unit of the value (key "Unit", one of our own: CiA 306 has none; other tools skip it).
  std::optional<std::string> unit;

  bool operator==(const Entry&) const = default;
};

struct Object {
  uint16_t index = 0;
  std::string parameterName;
  cia301::ObjectCode objectType = cia301::ObjectCode::variable;
  std::vector<Entry> entries;  // ascending sub-index; a variable has exactly one, sub-index 0

  bool operator==(const Object&) const = default;
};

// Which object list of the file names an object: [MandatoryObjects] 0x1000, 0x1001, 0x1018;
// [ManufacturerObjects] 0x2000..0x5FFF; [OptionalObjects] the others.
enum class ObjectList { mandatory, optional, manufacturer };
ObjectList objectListOf(uint16_t index);

struct DataSheet {
  Keys fileInfo;
  Keys deviceInfo;
  Keys dummyUsage;
  Keys comments;
  std::vector<Object> objects;  // ascending index

  const Object* object(uint16_t index) const;
  const Entry* entry(uint16_t index, uint8_t subIndex) const;

  bool operator==(const DataSheet&) const = default;
};

// The name of a data type code ("UNSIGNED32"), or its number ("0x0040") when it has none.
std::string dataTypeName(uint16_t code);

}  // namespace eds
