// cotool dump: reads every readable entry an EDS lists from one node and prints a table, one
// line per entry, columns at fixed positions (those of the header line):
//
//   INDEX   SUB   NAME                      TYPE             VALUE
//   0x1018  0x04  Serial number             UNSIGNED32       73012345 (0x0459F679)
//
// INDEX, SUB and TYPE are one word each; NAME is as wide as the longest name; VALUE is the rest
// of the line: the value with its unit, "error: TEXT (code 0xNNNN)" when the read failed,
// "(write-only)" for an entry that cannot be read and "(not read: ...)" for a type cotool cannot
// transfer. A failed read does not end the dump; a node that does not answer at all does.
#pragma once

#include <cstdint>

#include "eds/data_sheet.h"

namespace cotool {

// 0 when every readable entry was read, 1 otherwise.
int dumpNode(uint8_t node, const eds::DataSheet& sheet);

}  // namespace cotool
