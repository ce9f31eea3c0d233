// The text of an EDS (CiA 306) from its model: [FileInfo], [DeviceInfo], [DummyUsage],
// [Comments], the three object lists, then one section per object ([1018]) and per sub-index of
// an array or record ([1018sub4], sub-index in hex), numbers in hex.
#pragma once

#include <string>

#include "eds/data_sheet.h"

namespace eds {

std::string writeDataSheet(const DataSheet& sheet);

}  // namespace eds
