/*
 * Decides whether a helper path may be run by walking it from / with O_PATH descriptors, checking
 * each object's owner and mode with distrust before going on. Links are opened without being
 * followed; their targets are spliced in front of the remaining components, and an absolute target
 * restarts the walk at /. The resolved directory names are kept for messages and for the final
 * path. The result is missing, a problem, or the resolved path of a regular file.
 */
#include "canbus/helper_place.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <string_view>
#include <vector>

#include "canbus/unique_fd.h"

namespace canbus {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// Four octal digits including setuid, setgid and sticky bits, e.g. a /tmp mode of 041777 gives
// "1777".
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string joined(const std::vector<std::string>& names) {
  if (names.empty()) return "/";
  std::string path;
  for (const std::string& name : names) path += "/" + name;
  return path;
}

// Splits on '/', dropping empty and "." names but keeping "..", e.g. "a//./b/.." gives a, b, ...
void appendComponents(std::string_view path, std::deque<std::string>& to, bool atFront) {
  std::vector<std::string> names;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (!name.empty() && name != ".") names.emplace_back(name);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  // At the front, a link's target is walked before whatever followed the link, in its own order.
  if (atFront) {
    to.insert(to.begin(), names.begin(), names.end());
  } else {
    to.insert(to.end(), names.begin(), names.end());
  }
}

// Why the object `shown` with these details is not to be trusted; empty when it is.
std::string distrust(const struct stat& details, const std::string& shown, uid_t owner) {
  if (details.st_uid != 0 && details.st_uid != owner) {
    return shown + " belongs to uid " + std::to_string(details.st_uid) +
           ", neither root nor the owner of the library (uid " + std::to_string(owner) + ")";
  }
  // A link's own mode is always 0777 and means nothing; the directory holding it counts.
  if (!S_ISLNK(details.st_mode) && (details.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    const char* who = (details.st_mode & S_IWOTH) != 0 ? "others" : "its group";
    return shown + " is writable by " + who + " (mode " + octal(details.st_mode) + ")";
  }
  return {};
}

// An O_PATH descriptor, so every later openat is relative to a directory already checked.
UniqueFd openRoot() { return UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

}  // namespace

HelperPlace checkHelperPlace(const std::string& path, uid_t owner) {
  HelperPlace place;
  if (path.empty() || path.front() != '/') {
    place.problem = "\"" + path + "\" is not an absolute path";
    return place;
  }
  // Nothing there: nothing to run, and nothing to warn about.
  struct stat details {};
  // Only ENOENT ends the check here; any other stat error falls through to the walk, which reports
  // it at the component that fails.
  if (::stat(path.c_str(), &details) != 0 && errno == ENOENT) {
    place.missing = true;
    return place;
  }

  std::deque<std::string> rest;
  appendComponents(path, rest, false);
  std::vector<std::string> real;  // the directories walked so far, links resolved
  UniqueFd dir = openRoot();
  if (!dir || ::fstat(dir.get(), &details) != 0) {
    place.problem = "/ cannot be read: " + errnoText(errno);
    return place;
  }
  if (std::string why = distrust(details, "/", owner); !why.empty()) {
    place.problem = std::move(why);
    return place;
  }
  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    const bool last = rest.empty();
    // ".." moves to the parent of the resolved directory held in dir, not of the text before it,
    // and that parent is checked like any other step.
    if (name == "..") {
      if (!real.empty()) real.pop_back();
      UniqueFd parent(::openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!parent || ::fstat(parent.get(), &details) != 0) {
        place.problem = joined(real) + " cannot be read: " + errnoText(errno);
        return place;
      }
      if (std::string why = distrust(details, joined(real), owner); !why.empty()) {
        place.problem = std::move(why);
        return place;
      }
      dir = std::move(parent);
      // A path ending in ".." names a directory; the loop then ends and the problem set here is
      // kept.
      if (last) place.problem = joined(real) + " is not a regular file";
      continue;
    }
    const std::string shown = (real.empty() ? "" : joined(real)) + "/" + name;
    // O_PATH with O_NOFOLLOW opens a link itself: it is looked at before it is followed.
    UniqueFd next(::openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    // A component that is not there mid-walk means no helper, so missing rather than a problem.
    if (!next) {
      if (errno == ENOENT) {
        place.missing = true;
        return place;
      }
      place.problem = shown + " cannot be read: " + errnoText(errno);
      return place;
    }
    if (::fstat(next.get(), &details) != 0) {
      place.problem = shown + " cannot be read: " + errnoText(errno);
      return place;
    }
    if (std::string why = distrust(details, shown, owner); !why.empty()) {
      place.problem = std::move(why);
      return place;
    }
    if (S_ISLNK(details.st_mode)) {
      // The count spans the whole walk, so links reached through other links add up towards
      // kMaxLinks.
      if (++links > kMaxLinks) {
        place.problem = path + " leads through more than " + std::to_string(kMaxLinks) + " links";
        return place;
      }
      char target[4096];
      // An empty name with an O_PATH descriptor of the link reads that link itself; n equal to the
      // buffer size may be a cut target and is refused.
      const ssize_t n = ::readlinkat(next.get(), "", target, sizeof target);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
        place.problem = "the link " + shown + " cannot be read";
        return place;
      }
      const std::string_view to(target, static_cast<std::size_t>(n));
      appendComponents(to, rest, true);
      // A relative target resolves against dir, still the directory holding the link.
      if (to.front() == '/') {
        real.clear();
        dir = openRoot();
        if (!dir) {
          place.problem = "/ cannot be read: " + errnoText(errno);
          return place;
        }
      }
      continue;
    }
    real.push_back(name);
    // Only the last component may be a non-directory, and it must be a regular file; the returned
    // path is the resolved one.
    if (last) {
      if (!S_ISREG(details.st_mode)) {
        place.problem = shown + " is not a regular file";
        return place;
      }
      place.path = shown;
      return place;
    }
    if (!S_ISDIR(details.st_mode)) {
      place.problem = shown + " is not a directory";
      return place;
    }
    dir = std::move(next);
  }
  // Reached when the walk had nothing to walk, e.g. "/" itself, unless a trailing ".." already set
  // a problem.
  if (place.problem.empty()) place.problem = path + " names no file";
  return place;
}

}  // namespace canbus
