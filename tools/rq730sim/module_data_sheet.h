// The simulated module's electronic data sheet (EDS, CiA 306), made from its object dictionary,
// so that it cannot drift from what the module answers: every object that exists with the
// simulator's options (fewer transmit PDOs, missing objects), each with its name, data type,
// access, PDO mapping flag, unit and the value it starts with as DefaultValue.
#pragma once

#include <string_view>

#include "eds/data_sheet.h"
#include "rq730sim/simulator.h"

namespace rq730sim {

// fileName is what [FileInfo] FileName says (the name the file is written under).
eds::DataSheet moduleDataSheet(const Simulator& simulator, std::string_view fileName);

}  // namespace rq730sim
