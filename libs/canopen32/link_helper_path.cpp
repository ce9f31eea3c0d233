#include "link_helper_path.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <string_view>

namespace canopen32 {

LinkHelperPath linkHelperPath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&linkHelperPath), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  const std::string_view file = info.dli_fname;
  const std::size_t slash = file.rfind('/');
  // Only an absolute place: a relative one would name a file below the current directory.
  if (file.empty() || file.front() != '/' || slash == std::string_view::npos) return {};
  LinkHelperPath helper;
  helper.path = std::string(file.substr(0, slash + 1)) + RQ_LIBDIR_TO_LINK_HELPER;
  struct stat library {};
  if (::stat(info.dli_fname, &library) == 0) helper.owner = library.st_uid;
  return helper;
}

}  // namespace canopen32
