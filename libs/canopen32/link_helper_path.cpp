#include "link_helper_path.h"

#include <dlfcn.h>

#include <string_view>

namespace canopen32 {

std::string linkHelperPath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&linkHelperPath), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  const std::string_view file = info.dli_fname;
  const std::size_t slash = file.rfind('/');
  // Only an absolute place: a relative one would name a file below the current directory.
  if (file.empty() || file.front() != '/' || slash == std::string_view::npos) return {};
  return std::string(file.substr(0, slash + 1)) + RQ_LIBDIR_TO_LINK_HELPER;
}

}  // namespace canopen32
