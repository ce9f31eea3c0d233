// The program's watch over its channel, on a fake clock and a fake wire: what it says, and in
// which order, while the channel is lost and when it comes back.
#include "rq730sim/channel_watch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol_core/real_clock.h"
#include "support/fake_channel.h"
#include "support/fake_clock.h"

namespace rq730sim_test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class ChannelWatchTest : public testing::Test {
 protected:
  // Lets the module send an emergency message (refused while the wire is down).
  void sendAFrame() { ASSERT_TRUE(module_.simulator().emcy(0x8110, 0x11)); }
  // Moves the clock on and lets the watch look; returns what it said.
  Lines after(std::chrono::milliseconds step) {
    clock_.advance(step);
    module_.poll(clock_.now());
    watch_.check(protocol_core::steadyPoint(clock_.steady()));
    Lines said;
    said.swap(said_);
    return said;
  }

  std::shared_ptr<test_kit::FakeWire> wire_ = std::make_shared<test_kit::FakeWire>();
  rq730sim::ChannelAdapter module_{std::make_unique<test_kit::FakeChannel>(wire_),
                                   rq730sim::Options{}};
  test_kit::FakeClock clock_;
  bool hubBack_ = false;
  Lines said_;
  rq730sim::ChannelWatch watch_{
      "fake://0", module_,
      [this]() -> canbus::OpenResult {
        if (!hubBack_) return canbus::Error{canbus::ErrorKind::connectionLost, "refused"};
        wire_->down = false;
        return std::make_unique<test_kit::FakeChannel>(wire_);
      },
      [this](const std::string& line) { said_.push_back(line); }};
};

// Frames refused between two reports are said before "back", not a report interval after it.
TEST_F(ChannelWatchTest, RefusedFramesAreToldBeforeTheChannelIsBack) {
  EXPECT_EQ(after(0ms), Lines{});  // boot-up sent
  wire_->down = true;
  sendAFrame();
  EXPECT_EQ(after(0ms),
            (Lines{"1 frame(s) not sent: hub closed", "channel fake://0 lost, reconnecting"}));
  EXPECT_EQ(after(1000ms), Lines{});  // nothing new to report; the second try fails
  sendAFrame();
  EXPECT_EQ(after(500ms), Lines{"1 frame(s) not sent: hub closed"});
  sendAFrame();
  sendAFrame();
  hubBack_ = true;
  // The third try, at 2 s, half a report interval after the last report.
  EXPECT_EQ(after(500ms), (Lines{"2 frame(s) not sent: hub closed", "channel fake://0 back"}));
  EXPECT_EQ(after(1000ms), Lines{});
  sendAFrame();
  EXPECT_EQ(wire_->takeSent().back(), "081#1081110000000000");
}

// The program sleeps until the watch's next business: a pending report or the next try.
TEST_F(ChannelWatchTest, NextDueIsThePendingReportOrTheNextTry) {
  const auto start = protocol_core::steadyPoint(clock_.steady());
  EXPECT_EQ(after(0ms), Lines{});
  EXPECT_EQ(watch_.nextDue(), std::nullopt);
  wire_->down = true;
  sendAFrame();
  after(0ms);
  EXPECT_EQ(watch_.nextDue(), start + 1s);  // the next try
  sendAFrame();
  EXPECT_EQ(watch_.nextDue(), start + 1s);  // the report and the try
  after(300ms);
  EXPECT_EQ(watch_.nextDue(), start + 1s);
}

}  // namespace
}  // namespace rq730sim_test
