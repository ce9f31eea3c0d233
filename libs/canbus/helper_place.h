// Whether the link helper lies in a place the library may run it from. The library runs it as
// the user of the program, so whoever can replace the file, or a directory on its way, could run
// a program of their own as that user. The rule is ssh's StrictModes: the file and every
// directory on the way to it (up to /, and every link followed, with the directory holding it)
// belong to root or to the owner of the library that names the helper, and none is writable by
// group or others. A sticky world-writable directory such as /tmp is no exception: the sticky bit
// keeps others from renaming what is there, not from creating a name that is not there yet (the
// helper's place lies two directories above the library, which from a tree in /tmp/X is /tmp
// itself), and ssh makes no exception for it either. The helper itself must be a regular file.
#pragma once

#include <sys/types.h>

#include <string>

namespace canbus {

struct HelperPlace {
  std::string path;     // the helper's real path, every link resolved (empty when distrusted)
  std::string problem;  // why it is not trusted, e.g. "/tmp is writable by others (mode 1777)";
                        // empty when it is trusted
  bool missing = false;  // there is no helper at that path (ENOENT): nothing to trust or say
};

// Walks `path` (absolute) from /, one component at a time without following a link it has not
// checked, and tells whether each step is owned by root or `owner` and writable by nobody else.
HelperPlace checkHelperPlace(const std::string& path, uid_t owner);

}  // namespace canbus
