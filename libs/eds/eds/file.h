// Loading the EDS file that cotool's and canmonitor's --eds name: the file read whole (at most
// a size no EDS comes near, so /dev/zero or a wrong file cannot exhaust memory) and parsed;
// errors as "FILE:LINE: what".
#pragma once

#include <string>
#include <variant>

#include "eds/data_sheet.h"

namespace eds {

std::variant<DataSheet, std::string> loadDataSheet(const std::string& path);

}  // namespace eds
