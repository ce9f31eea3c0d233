// Loading the EDS that --eds names: the file read whole (at most a size no EDS comes near, so
// /dev/zero or a wrong file cannot exhaust memory) and parsed; errors as "FILE:LINE: what".
#pragma once

#include <string>
#include <variant>

#include "eds/data_sheet.h"

namespace cotool {

std::variant<eds::DataSheet, std::string> loadDataSheet(const std::string& path);

}  // namespace cotool
