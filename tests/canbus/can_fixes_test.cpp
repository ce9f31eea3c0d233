// The fix texts tell how to let the program change the interface by the user's membership of
// the link helper's group: never to join a group the user is in, never setcap on a program.
#include "canbus/can_fixes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace canbus {
namespace {

TEST(CanFixes, TheHelpersGroupIsAdvisedOnlyToWhoIsOutsideIt) {
  struct Case {
    GroupMembership membership;
    std::vector<std::string> says;
    std::vector<std::string> saysNot;
  };
  const std::vector<Case> cases = {
      {GroupMembership::outside, {"join the group dialout (sudo adduser $USER dialout"}, {}},
      {GroupMembership::listedNotInSession,
       {"you were added to the group dialout", "log in again"},
       {"join", "adduser"}},
      {GroupMembership::inSession, {}, {"join", "adduser", "log in again", "dialout"}},
  };
  for (const Case& c : cases) {
    for (const CanFix fix :
         {CanFix::down, CanFix::bitrate, CanFix::busOff, CanFix::cannotRestart}) {
      const std::string text = canFixText(fix, "can0", 500000, c.membership);
      SCOPED_TRACE(text);
      EXPECT_EQ(text.rfind("Fix: sudo ip link set can0 ", 0), 0U);
      for (const std::string& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << part;
      for (const std::string& part : c.saysNot)
        EXPECT_EQ(text.find(part), std::string::npos) << part;
      EXPECT_EQ(text.find("setcap"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace canbus
