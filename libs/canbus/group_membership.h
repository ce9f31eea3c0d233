// Whether this process's user is in a group: in this session, or only listed in the group
// database (added, but not logged in again since), or not at all. The fix texts advise joining
// the link helper's group only to a user who is outside it.
#pragma once

namespace canbus {

enum class GroupMembership {
  outside,             // neither in the session nor listed
  listedNotInSession,  // listed in the group database; the session began before
  inSession,           // the process has the group
};

// The process's membership of `group`; outside when there is no such group.
GroupMembership processMembership(const char* group);

}  // namespace canbus
