// Losing and reopening the channel: pending transfers end, sends fail with a code, the channel is
// reopened by itself and everything installed keeps working.
#include "channel_link.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "drivers/canopen.h"
#include "c_interface.h"
#include "engine_harness.h"
#include "error_text.h"
#include "init_failure.h"
#include "support/fake_channel.h"
#include "support/fake_clock.h"

namespace canopen32 {
namespace {

// Keeps one describe() text per callback in arrival order; the tests read the queue and clear it
// after each check.
struct Recorder : CallbackSink {
  std::deque<std::string> events;
  void call(const Callback& callback, const Event&) override {
    events.push_back(harness::describe(callback));
  }
};

class Reopen : public testing::Test {
 protected:
  // The link starts on a fake channel over the shared wire, and every reopen goes through this
  // lambda. Each call counts in opens; while refuseOpen is set, it fails with a text naming the
  // attempt, so the second refusal reads "hub 2 not there.".
  Reopen()
      : link(
            "loopback://x", {}, std::make_unique<test_kit::FakeChannel>(wire_),
            [this](std::string_view url, const canbus::OpenOptions&) -> canbus::OpenResult {
              EXPECT_EQ(url, "loopback://x");
              ++opens;
              if (refuseOpen) {
                return canbus::Error{canbus::ErrorKind::noSuchInterface,
                                     "hub " + std::to_string(opens) + " not there."};
              }
              // Clearing the down flag before handing out a new fake channel on the same wire lets
              // the reopened link send and receive again.
              wire.down = false;
              return std::unique_ptr<canbus::Channel>(
                  std::make_unique<test_kit::FakeChannel>(wire_));
            },
            nullptr),
        driver(link, recorder, texts, false) {}

  // One kcoLoop at time t (ms).
  void loop(int ms) {
    // The time is set from the start, not stepped, so each test names absolute times such as
    // loop(510).
    clock.setElapsed(std::chrono::milliseconds(ms));
    const Now now = clock.now();
    Engine& engine = driver.engine();
    // The steps run in kcoLoop's order: service first, so a loss ends transfers through
    // channelLost; then queued frames; then the timers.
    if (const auto ended = link.service(now.steady)) engine.channelLost(*ended);
    while (auto frame = link.receive()) engine.onFrame(now, *frame);
    engine.tick(now);
  }
  void nodeSends(const char* candump) { wire.arrive(candump); }
  // The one report since the last look: node 1's upload ended with bus-off, whose text says
  // `saying`.
  void expectTheUploadEndedByBusOff(const char* saying) {
    // The report gives the node and the code in describe's four-digit hex.
    EXPECT_EQ(recorder.events, std::deque<std::string>{"upload 1 1013"});
    EXPECT_NE(std::string(textFor(kBusOff)).find(saying), std::string::npos) << textFor(kBusOff);
    recorder.events.clear();
  }

  // Time counts from 0, as the engine's calls at `Now{}` in the tests do.
  test_kit::FakeClock clock{Now{}};
  std::shared_ptr<test_kit::FakeWire> wire_ = std::make_shared<test_kit::FakeWire>();
  test_kit::FakeWire& wire = *wire_;
  int opens = 0;
  // Starts true, so every reopen fails until a test clears it.
  bool refuseOpen = true;
  Recorder recorder;
  ChannelLink link;
  UploadedTexts texts;
  CInterface driver;
};

TEST_F(Reopen, LostChannelEndsTransfersAndComesBack) {
  uint16_t weight = 0;
  const kcoPdoEntry table[] = {{2, &weight}, {0, nullptr}};
  const Now start{};
  // Installs a receive PDO for node 1 that maps two bytes into weight.
  ASSERT_EQ(driver.pdo(start, 1, 1, KCO_PDO_INSTALL, KCO_PDO_RECEIVE, table, 0), KCO_PDO_OK);
  ASSERT_EQ(driver.heartbeat(1, KCO_HEARTBEAT_ON, 1000), KCO_HEARTBEAT_OK);
  uint32_t serial = 0;
  ASSERT_EQ(driver.sdo(start, 1, 0x1018, 4, KCO_SDO_UPLOAD, KCO_TYPE_U32, &serial),
            KCO_SDO_ACCEPTED);
  // Sends the upload request, so the upload is pending when the channel goes.
  loop(0);
  recorder.events.clear();

  wire.down = true;  // the hub stops
  loop(10);
  ASSERT_EQ(recorder.events.size(), 1u);
  // The loss ends the pending upload with the code shown here, once.
  EXPECT_EQ(recorder.events.front(), "upload 1 3302");
  recorder.events.clear();
  // While the channel is lost, sends fail at once with kChannelUnavailable instead of being
  // queued.
  EXPECT_EQ(driver.nmt(0, KCO_NMT_START), kChannelUnavailable);
  EXPECT_EQ(driver.sdo(start, 1, 0x1018, 4, KCO_SDO_UPLOAD, KCO_TYPE_U32, &serial),
            kChannelUnavailable);

  // The loss was seen at 10 ms, so reopens fall due every 500 ms after it: none at 400, the first
  // at 510, none more at 600, the second at 1010.
  loop(400);
  EXPECT_EQ(opens, 0) << "reopened too early";
  loop(510);
  EXPECT_EQ(opens, 1);
  loop(600);
  EXPECT_EQ(opens, 1) << "retried too often";
  refuseOpen = false;  // the hub is back
  loop(1010);
  EXPECT_EQ(opens, 2);
  EXPECT_TRUE(link.available());

  // The PDO installed before still lands in the variable; new requests go out.
  nodeSends("181#3412");
  // The payload bytes 34 12 are read little-endian, so weight becomes 0x1234.
  loop(1020);
  EXPECT_EQ(weight, 0x1234);
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ(recorder.events.back(), "pdorx 1 1");
  EXPECT_EQ(driver.nmt(0, KCO_NMT_START), KCO_NMT_OK);
  // An NMT start for node 0 goes out as COB-ID 000 with bytes 01 00.
  EXPECT_EQ(wire.sent.back(), "000#0100");
}

TEST_F(Reopen, AFailedReopenKeepsItsReasonForTheLossCode) {
  wire.down = true;
  loop(0);
  // Before any reopen, the text carries the reason from the first fake channel.
  EXPECT_NE(std::string(textFor(kChannelUnavailable)).find("fake0"), std::string::npos)
      << textFor(kChannelUnavailable);
  loop(500);
  loop(1000);
  // Attempts at 500 and 1000 ms both fail, and the reason kept is the latest attempt's.
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(link.unavailableReason(), "hub 2 not there.");
  EXPECT_EQ(driver.nmt(0, KCO_NMT_START), kChannelUnavailable);
  EXPECT_EQ(std::string(textFor(kChannelUnavailable)),
            "CAN channel not available: hub 2 not there. The library tries again every 500 ms.");
  refuseOpen = false;
  loop(1500);
  EXPECT_TRUE(link.available());
  // A successful reopen clears the kept reason.
  EXPECT_EQ(link.unavailableReason(), "");
}

TEST_F(Reopen, BusOffEndsRunningTransfersWithItsCodeAndFailsSends) {
  uint32_t serial = 0;
  const Now start{};
  ASSERT_EQ(driver.sdo(start, 1, 0x1018, 4, KCO_SDO_UPLOAD, KCO_TYPE_U32, &serial),
            KCO_SDO_ACCEPTED);
  loop(0);
  wire.busOff = true;
  // busOffs counts bus-off episodes apart from the busOff flag. A raised count alone still ends
  // transfers after the bus recovered unseen.
  ++wire.busOffs;
  loop(10);
  expectTheUploadEndedByBusOff("fix: restart it");
  EXPECT_EQ(driver.nmt(0, KCO_NMT_START), kBusOff);
  EXPECT_EQ(driver.sdo(start, 1, 0x1018, 4, KCO_SDO_UPLOAD, KCO_TYPE_U32, &serial), kBusOff);
  // Bus-off fails sends with kBusOff but does not take the link down, so no reopen starts.
  EXPECT_TRUE(link.available()) << "bus-off is no lost channel";

  // Restarted (by the library or by hand) before anyone looked: transfers still end.
  wire.busOff = false;
  loop(20);
  ASSERT_EQ(driver.sdo(start, 1, 0x1018, 4, KCO_SDO_UPLOAD, KCO_TYPE_U32, &serial),
            KCO_SDO_ACCEPTED);
  ++wire.busOffs;
  loop(30);
  expectTheUploadEndedByBusOff("was restarted");
  // After the second episode busOff stays false, so sends succeed again.
  EXPECT_EQ(driver.nmt(0, KCO_NMT_START), KCO_NMT_OK);
}

TEST_F(Reopen, FailedSendMarksTheChannelLost) {
  wire.down = true;
  // The state is not looked at before the send; the send itself finds the channel gone.
  EXPECT_EQ(driver.nmt(0, KCO_NMT_START), kChannelUnavailable);
  EXPECT_FALSE(link.available());
  refuseOpen = false;
  loop(0);
  // The loss is noticed at 0 ms and the reopen succeeds at 500.
  loop(500);
  EXPECT_TRUE(link.available());
}

TEST(InitFailureText, SaysWhatFailedAndHowToFixIt) {
  const auto mismatch = initFailureFor(
      8, "socketcan://can0",
      {canbus::ErrorKind::bitrateMismatch, "can0 runs at 250000 bit/s, not 500000 bit/s"}, 500000);
  EXPECT_EQ(mismatch.code, kInitBitrateMismatch);
  EXPECT_NE(mismatch.text.find("can0 runs at 250000"), std::string::npos) << mismatch.text;
  EXPECT_NE(mismatch.text.find("ip link set can0 type can bitrate 500000"), std::string::npos)
      << mismatch.text;
  const auto hub = initFailureFor(9, "socketcand://127.0.0.1:1/x",
                                  {canbus::ErrorKind::noSuchInterface, "connection refused"}, 0);
  EXPECT_EQ(hub.code, kInitNoInterface);
  EXPECT_NE(hub.text.find("hub"), std::string::npos) << hub.text;
  EXPECT_NE(hub.text.find("hardware code 9"), std::string::npos) << hub.text;
  // Each of the remaining error kinds maps to its own init code.
  EXPECT_EQ(initFailureFor(1, "u", {canbus::ErrorKind::notSupported, "x"}, 0).code,
            kInitNoKernelCan);
  EXPECT_EQ(initFailureFor(1, "u", {canbus::ErrorKind::permissionDenied, "x"}, 0).code,
            kInitPermission);
  EXPECT_EQ(initFailureFor(1, "u", {canbus::ErrorKind::badUrl, "x"}, 0).code, kInitBadUrl);
}

}  // namespace
}  // namespace canopen32
