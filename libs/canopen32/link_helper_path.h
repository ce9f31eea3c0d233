// Where the privileged link helper of this installation lies: at a path fixed when the library
// was built, relative to the directory the library itself was loaded from (so beside the
// library's install prefix, whichever prefix that is), never taken from the environment.
#pragma once

#include <string>

namespace canopen32 {

// The helper's absolute path; empty when the library cannot tell where it was loaded from.
std::string linkHelperPath();

}  // namespace canopen32
