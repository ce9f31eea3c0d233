// Where the privileged link helper of this installation lies: at a path fixed when the library
// was built, relative to the directory the library itself was loaded from (so beside the
// library's install prefix, whichever prefix that is), never taken from the environment.
#pragma once

#include <sys/types.h>

#include <string>

namespace canopen32 {

struct LinkHelperPath {
  std::string path;  // absolute; empty when the library cannot tell where it was loaded from
  uid_t owner = 0;   // the owner of the library file: besides root, the one the helper's place
                     // may belong to (root when the library file cannot be read)
};

LinkHelperPath linkHelperPath();

}  // namespace canopen32
