/*
 * Tells how the process's user stands to `group`: inSession when the effective gid or one of the
 * supplementary groups is the group's gid, listedNotInSession when only the user's passwd primary
 * gid or the group's member list names it, and outside otherwise. Any failed lookup also gives
 * outside; with the fixed 16384-byte buffers, an entry too large for them (ERANGE) counts as
 * outside too.
 */
#include "canbus/group_membership.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace canbus {

GroupMembership processMembership(const char* group) {
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrnam_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return GroupMembership::outside;
  }
  const gid_t gid = entry.gr_gid;
  if (::getegid() == gid) return GroupMembership::inSession;
  // A first call with 0 asks only for the count; a second result that differs skips the loop
  // rather than reading a partial list.
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
  if (count > 0 && ::getgroups(count, groups.data()) == count) {
    for (const gid_t g : groups) {
      if (g == gid) return GroupMembership::inSession;
    }
  }
  std::vector<char> userBuffer(16384);
  struct passwd user {};
  struct passwd* me = nullptr;
  if (::getpwuid_r(::getuid(), &user, userBuffer.data(), userBuffer.size(), &me) != 0 ||
      me == nullptr) {
    return GroupMembership::outside;
  }
  // The primary gid in passwd counts only as listed, since the session's own groups above did not
  // match.
  if (user.pw_gid == gid) return GroupMembership::listedNotInSession;
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (std::strcmp(*member, user.pw_name) == 0) return GroupMembership::listedNotInSession;
  }
  return GroupMembership::outside;
}

}  // namespace canbus
