// NMT, SYNC and TIME producers, EMCY and boot-up consumers, identifier format.
#include <gtest/gtest.h>

#include "drivers/canopen.h"
#include "engine_harness.h"
#include "time_producer.h"

namespace canopen32 {
namespace {

using harness::Harness;

// NMT goes out on id 0 as command byte then node: 01 start, 02 stop, 80 pre-operational, 81 reset
// node, 82 reset communication. Node 0 addresses all nodes. Node 128 and command 0x2005 are
// refused without a frame.
TEST(Nmt, CommandFramesAndRefusals) {
  struct Case {
    uint8_t node;
    uint16_t command;
    Code expected;
    const char* frame;  // nullptr: nothing sent
  };
  for (const Case& c : {Case{0, KCO_NMT_START, KCO_NMT_OK, "000#0100"},
                        Case{5, KCO_NMT_STOP, KCO_NMT_OK, "000#0205"},
                        Case{5, KCO_NMT_PREOPERATIONAL, KCO_NMT_OK, "000#8005"},
                        Case{127, KCO_NMT_RESET_NODE, KCO_NMT_OK, "000#817F"},
                        Case{0, KCO_NMT_RESET_COMMUNICATION, KCO_NMT_OK, "000#8200"},
                        Case{128, KCO_NMT_START, kBadNodeOrAll, nullptr},
                        Case{5, 0x2005, kNmtBadCommand, nullptr}}) {
    SCOPED_TRACE(c.node);
    Harness h;
    EXPECT_EQ(h.driver.nmt(c.node, c.command), c.expected);
    if (c.frame) {
      h.run({std::string("> ") + c.frame});
    } else {
      h.run({});
    }
  }
  Harness h;
  h.sendResult = protocol_core::SendResult::channelUnavailable;
  EXPECT_EQ(h.driver.nmt(0, KCO_NMT_START), kChannelUnavailable);
}

TEST(Sync, PeriodicEmptyFrameOnCobId080) {
  Harness h;
  ASSERT_EQ(h.driver.sync(h.now(), KCO_SYNC_ON, 10), KCO_SYNC_OK);
  // Period 10 ms: frames go out at 0 and at 10. After a 25 ms stall, only one frame goes out at
  // 35, not the missed 20 and 30.
  h.run({"+0", "> 080#", "+9", "+1", "> 080#", "+25", "> 080#"});
  // After a stall no burst: the grid goes on at the first slot at least half a period later.
  h.run({"+4", "+1", "> 080#", "+10", "> 080#"});
  // OFF, and ON with period 0, both leave 100 ms silent.
  ASSERT_EQ(h.driver.sync(h.now(), KCO_SYNC_OFF, 0), KCO_SYNC_OK);
  h.run({"+100"});
  EXPECT_EQ(h.driver.sync(h.now(), KCO_SYNC_ON, 0), KCO_SYNC_OK);  // period 0: off
  h.run({"+100"});
  EXPECT_EQ(h.driver.sync(h.now(), 0x7002, 10), kSyncBadFunction);
}

TEST(Time, TimeOfDayFromTheWallClock) {
  using std::chrono::milliseconds;
  // 2024-01-01 00:00:01.500 UTC: day 14610 (0x3912) since 1984-01-01, 1500 ms (0x5DC).
  Harness h;
  h.clock.stepWall(milliseconds(1500));
  // TIME on 0x100 holds four bytes of ms since midnight, then two bytes of day, both
  // little-endian. 1500 ms is DC 05 00 00; 5000 ms later, 6500 is 64 19.
  ASSERT_EQ(h.driver.timestamp(h.now(), KCO_TIMESTAMP_ON, 5000), KCO_TIMESTAMP_OK);
  h.run({"+0", "> 100#DC0500001239", "+4999", "+1", "> 100#641900001239"});
}

TEST(Time, Encoding) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    Duration wall;
    std::array<uint8_t, 6> bytes;
  };
  // 441763200 s is day 0 at 00:00. The last ms of day 0, 86399999, is 0x05265BFF.
  for (const Case& c : {
           Case{seconds(441763200), {0, 0, 0, 0, 0, 0}},
           // day 1, 12:00: 43200000 ms = 0x02932E00
           Case{seconds(441763200 + 86400) + hours(12), {0x00, 0x2E, 0x93, 0x02, 0x01, 0x00}},
           // the last ms of a day
           Case{seconds(441763200 + 86400) - milliseconds(1), {0xFF, 0x5B, 0x26, 0x05, 0, 0}},
           // before 1984: clamped to the start of the epoch, never garbage
           Case{seconds(0), {0, 0, 0, 0, 0, 0}},
       }) {
    EXPECT_EQ(timeOfDay(c.wall), c.bytes) << c.wall.count();
  }
}

TEST(Emcy, ReportsTheErrorRegisterOfEightByteFrames) {
  Harness h;
  // Eight-byte frames on 0x80 + node report the third byte as error register. Short frames, remote
  // frames and id 0x080 are ignored.
  h.run({"< 085#1081110000000000", "! emcy 5 11", "< 0FF#0000000000000000", "! emcy 127 00",
         "< 085#108111", "< 085#R", "< 080#"});
}

TEST(BootUp, OneByteZeroOnHeartbeatCobId) {
  Harness h;
  // Boot-up is one zero byte on 0x700 + node, for nodes 1 to 127. Other lengths, 0x7F, remote
  // frames, and ids 0x700 and 0x780 are ignored.
  h.run({"< 705#00", "! boot 5", "< 77F#00", "! boot 127", "< 705#0000", "< 705#7F", "< 705#R",
         "< 700#00", "< 780#00"});
}

TEST(IdentifierFormat, ExtendedOnlyTalksInExtendedFrames) {
  // Extended harness: NMT goes out on 29-bit id 0, and only the extended boot-up is reported.
  Harness h(true);
  ASSERT_EQ(h.driver.nmt(0, KCO_NMT_RESET_NODE), KCO_NMT_OK);
  h.run({"> 00000000#8100", "< 705#00", "< 00000705#00", "! boot 5"});
}

}  // namespace
}  // namespace canopen32
