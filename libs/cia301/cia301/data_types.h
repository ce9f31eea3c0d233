// The static data types of the object dictionary (indexes 0x0001..0x001B, the codes an object's
// DataType names) with their names and sizes, and the object codes of an object (variable,
// array, record). CiA 301 defines both; an EDS (CiA 306) writes them as numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace cia301 {

enum class DataType : uint16_t {
  boolean = 0x0001,
  integer8 = 0x0002,
  integer16 = 0x0003,
  integer32 = 0x0004,
  unsigned8 = 0x0005,
  unsigned16 = 0x0006,
  unsigned32 = 0x0007,
  real32 = 0x0008,
  visibleString = 0x0009,
  octetString = 0x000A,
  unicodeString = 0x000B,
  timeOfDay = 0x000C,
  timeDifference = 0x000D,
  domain = 0x000F,
  integer24 = 0x0010,
  real64 = 0x0011,
  integer40 = 0x0012,
  integer48 = 0x0013,
  integer56 = 0x0014,
  integer64 = 0x0015,
  unsigned24 = 0x0016,
  unsigned40 = 0x0018,
  unsigned48 = 0x0019,
  unsigned56 = 0x001A,
  unsigned64 = 0x001B,
};

struct DataTypeInfo {
  DataType type;
  std::string_view name;
  std::size_t size;  // bytes; 0 = any length (strings, domain)
};

inline constexpr std::array<DataTypeInfo, 25> kDataTypes{{
    {DataType::boolean, "BOOLEAN", 1},
    {DataType::integer8, "INTEGER8", 1},
    {DataType::integer16, "INTEGER16", 2},
    {DataType::integer32, "INTEGER32", 4},
    {DataType::unsigned8, "UNSIGNED8", 1},
    {DataType::unsigned16, "UNSIGNED16", 2},
    {DataType::unsigned32, "UNSIGNED32", 4},
    {DataType::real32, "REAL32", 4},
    {DataType::visibleString, "VISIBLE_STRING", 0},
    {DataType::octetString, "OCTET_STRING", 0},
    {DataType::unicodeString, "UNICODE_STRING", 0},
    {DataType::timeOfDay, "TIME_OF_DAY", 6},
    {DataType::timeDifference, "TIME_DIFFERENCE", 6},
    {DataType::domain, "DOMAIN", 0},
    {DataType::integer24, "INTEGER24", 3},
    {DataType::real64, "REAL64", 8},
    {DataType::integer40, "INTEGER40", 5},
    {DataType::integer48, "INTEGER48", 6},
    {DataType::integer56, "INTEGER56", 7},
    {DataType::integer64, "INTEGER64", 8},
    {DataType::unsigned24, "UNSIGNED24", 3},
    {DataType::unsigned40, "UNSIGNED40", 5},
    {DataType::unsigned48, "UNSIGNED48", 6},
    {DataType::unsigned56, "UNSIGNED56", 7},
    {DataType::unsigned64, "UNSIGNED64", 8},
}};

// The entry of a data type code; nothing for a code that names no static data type (0x000E,
// 0x0017, and everything outside 0x0001..0x001B).
constexpr std::optional<DataTypeInfo> dataTypeInfo(uint16_t code) {
  for (const DataTypeInfo& info : kDataTypes) {
    if (static_cast<uint16_t>(info.type) == code) return info;
  }
  return std::nullopt;
}

// Object codes: how an index is built from sub-indexes.
enum class ObjectCode : uint8_t {
  variable = 0x7,  // one value, sub-index 0 (VAR)
  array = 0x8,     // sub 0 = highest sub-index, then values of one type (ARRAY)
  record = 0x9,    // sub 0 = highest sub-index, then values of any types (RECORD)
};

}  // namespace cia301
