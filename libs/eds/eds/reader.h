// Reads the text of an EDS (CiA 306) into its model. The file is outside input: anything that
// is not a well-formed EDS is refused with the line and what is wrong there, never half read.
//
// What it takes: the object lists ([MandatoryObjects], [OptionalObjects],
// [ManufacturerObjects]: SupportedObjects=N and keys 1..N naming indexes), and for every object
// listed its section ([1008]): ParameterName, ObjectType (0x7 variable, default; 0x8 array,
// 0x9 record); a variable's DataType (a static data type 0x0001..0x001B), AccessType (ro, wo,
// rw, rwr, rww, const), DefaultValue, PDOMapping (0 or 1), LowLimit, HighLimit and Unit; an
// array's or record's SubNumber, which must count its sub-index sections ([1018sub4], each a
// variable). CompactSubObj other than 0 is refused. Keys it does not know are skipped, as are
// sections no list names. [FileInfo], [DeviceInfo], [DummyUsage] and [Comments] are kept as
// they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "eds/data_sheet.h"
#include "eds/ini_sections.h"

namespace eds {

// The longest ParameterName CiA 306 allows; a longer one is refused.
inline constexpr std::size_t kMaxParameterName = 241;

std::variant<DataSheet, ReadError> readDataSheet(std::string_view text);

// "FILE:LINE: what is wrong" ("FILE: what is wrong" for the file as a whole).
std::string describe(const ReadError& error, std::string_view fileName);

}  // namespace eds
