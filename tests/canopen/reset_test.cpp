// Network start-up and NMT against the recording fake driver.
#include "master_fixture.h"
#include "support/process_events.h"

using fake_driver::Call;
using fake_driver::callsOf;

namespace {

// Counts how often the fake driver recorded a call to `function`, for any arguments.
int countCalls(const std::string& function) { return static_cast<int>(callsOf(function).size()); }

}  // namespace

// GetVersion does not echo the value given to SetVersion: after SetVersion(7) it still reads 2000.
TEST_F(MasterTest, DefaultsAndVersion) {
  EXPECT_EQ(master->Hardware(), haAutoSearch);
  EXPECT_EQ(master->Bitrate(), br500kBit);
  EXPECT_FALSE(master->ExtendedId());
  master->SetVersion(7);
  EXPECT_EQ(master->GetVersion(), 2000);
}

TEST_F(MasterTest, ResetWithDefaultsTakesFirstInterfaceOfSearchAndSwitchesEverythingOff) {
  master->Reset();

  const auto inits = callsOf("kcoInit");
  ASSERT_EQ(inits.size(), 1U);
  // With the defaults, the arguments are the first code of the auto search (8), 500 kbit/s given
  // as 500000 bit/s, and 0 for standard identifiers.
  EXPECT_EQ(inits[0].args, (std::vector<uint32_t>{8, 500000, 0}));
  EXPECT_NE(fake_driver::callbacks().boot, nullptr);

  // 127 nodes x 4 PDOs x 2 directions in Reset, the same again in the broadcast reset node.
  EXPECT_EQ(countCalls("kcoPDO"), 2 * 1016);
  EXPECT_EQ(countCalls("kcoHEARTBEAT"), 2 * 127);
  EXPECT_EQ(countCalls("kcoNODEGUARD"), 2 * 127);
  ASSERT_EQ(countCalls("kcoNMT"), 1);
  EXPECT_EQ(callsOf("kcoNMT")[0].args, (std::vector<uint32_t>{0, 0x2003}));

  // Order inside Reset: all transmit PDOs, then all receive PDOs, then heartbeats, then
  // guarding, then the reset-node broadcast.
  const auto& all = fake_driver::calls();
  // Index 0 is kcoInit. The 508 transmit PDOs (127 x 4) fill 1..508, the receive PDOs 509..1016,
  // the heartbeats 1017..1143 and the guarding calls 1144..1270, so the broadcast lands at 1271.
  EXPECT_EQ(all[1], (Call{"kcoPDO", {1, 1, 0x4000, 0x4101, 0}}));
  EXPECT_EQ(all[508], (Call{"kcoPDO", {127, 4, 0x4000, 0x4101, 0}}));
  EXPECT_EQ(all[509], (Call{"kcoPDO", {1, 1, 0x4000, 0x4100, 0}}));
  EXPECT_EQ(all[1017], (Call{"kcoHEARTBEAT", {1, 0x6000, 0}}));
  EXPECT_EQ(all[1144], (Call{"kcoNODEGUARD", {1, 0x5000, 0, 0}}));
  EXPECT_EQ(all[1271], (Call{"kcoNMT", {0, 0x2003}}));
}

TEST_F(MasterTest, AutoSearchTriesCodesInOrderUntilOneAnswers) {
  // Codes 8, 9, 3 and 4 fail, so the search stops at 5, the first code that answers. Hardware()
  // still reports haAutoSearch, not the code that was found.
  for (const uint8_t code : {8, 9, 3, 4}) fake_driver::setInitResult(code, 0x1001);
  master->Reset();
  std::vector<uint32_t> tried;
  for (const Call& call : callsOf("kcoInit")) tried.push_back(call.args[0]);
  EXPECT_EQ(tried, (std::vector<uint32_t>{8, 9, 3, 4, 5}));
  EXPECT_EQ(master->Hardware(), haAutoSearch);
}

TEST_F(MasterTest, AutoSearchWithoutAnyInterfaceRaisesNoCanHardwareAndStaysParked) {
  for (uint8_t code = 1; code <= 9; ++code) fake_driver::setInitResult(code, 0x1001);
  const auto e = exceptionOf([&] { master->Reset(); });
  ASSERT_TRUE(raisedFor(e, 0, 0xA00A));
  EXPECT_STREQ(e->what(), "CANopen exception (code A00Ah). No CAN hardware found.");
  std::vector<uint32_t> tried;
  for (const Call& call : callsOf("kcoInit")) tried.push_back(call.args[0]);
  EXPECT_EQ(tried, (std::vector<uint32_t>{8, 9, 3, 4, 5, 6, 7}));  // never the virtual channels
  // The failed search ends Reset before any switch-off or NMT call, and no driver loop runs
  // afterwards.
  EXPECT_EQ(fake_driver::calls().size(), 7U);                       // nothing else was called
  test_kit::processEventsFor(30);
  EXPECT_EQ(fake_driver::loopCount(), 0);
}

TEST_F(MasterTest, ExplicitInterfaceFailureRaisesTheDriversCodeAndText) {
  // An explicit interface gets a single kcoInit with its own code (1 here) and no fallback to
  // other codes. The bitrate 42 is passed as 0 and the extended identifiers as 1.
  master->SetHardware(haVector_virtual_channel1);
  master->SetBitrate(static_cast<TCANopenBitrate>(42));  // outside the enumeration: 0 bit/s
  master->SetExtendedId(true);
  fake_driver::setInitResult(1, 0x1003);
  const auto e = exceptionOf([&] { master->Reset(); });
  ASSERT_TRUE(raisedFor(e, 0, 0x1003));
  EXPECT_EQ(e->Descr(), kcoGetText(0x1003));
  ASSERT_EQ(callsOf("kcoInit").size(), 1U);
  EXPECT_EQ(callsOf("kcoInit")[0].args, (std::vector<uint32_t>{1, 0, 1}));
}

TEST_F(MasterTest, FailedResetBroadcastStillSucceeds) {
  fake_driver::setResult("kcoNMT", 0x2101);
  // Reset swallows a refused broadcast, but the second switch-off that a successful reset-node
  // broadcast triggers is skipped, so only Reset's own 1016 PDO calls remain.
  EXPECT_NO_THROW(master->Reset());
  EXPECT_EQ(countCalls("kcoPDO"), 1016);  // no switch-off for a refused command
}

// `state` is the NMT command sent, and `switchesOff` tells whether the master then switches off
// that node's PDOs, heartbeat and guarding.
struct NmtCase {
  uint16_t state;
  bool switchesOff;
};

void PrintTo(const NmtCase& c, std::ostream* out) { *out << "NMT command 0x" << std::hex << c.state; }

class NmtSwitchOff : public MasterTest, public ::testing::WithParamInterface<NmtCase> {};

TEST_P(NmtSwitchOff, OneNode) {
  StartNetwork();
  master->NMT(5, GetParam().state);
  const auto& all = fake_driver::calls();
  // Index 0 is taken as this NMT call, so the record holds only what NMT did after StartNetwork.
  ASSERT_EQ(all[0], (Call{"kcoNMT", {5, GetParam().state}}));
  if (!GetParam().switchesOff) {
    EXPECT_EQ(all.size(), 1U);
    return;
  }
  // 11 calls: the NMT, 4 transmit PDOs at 1..4, 4 receive PDOs at 5..8, the heartbeat at 9 and the
  // guarding at 10.
  ASSERT_EQ(all.size(), 11U);
  for (uint32_t num = 1; num <= 4; ++num) {
    EXPECT_EQ(all[num], (Call{"kcoPDO", {5, num, 0x4000, 0x4101, 0}}));
    EXPECT_EQ(all[4 + num], (Call{"kcoPDO", {5, num, 0x4000, 0x4100, 0}}));
  }
  EXPECT_EQ(all[9], (Call{"kcoHEARTBEAT", {5, 0x6000, 0}}));
  EXPECT_EQ(all[10], (Call{"kcoNODEGUARD", {5, 0x5000, 0, 0}}));
}

// Only 0x2001, 0x2003 and 0x2004 switch off. Names use decimal, for example 0x2000 gives
// "state8192".
INSTANTIATE_TEST_SUITE_P(Commands, NmtSwitchOff,
                         ::testing::Values(NmtCase{0x2000, false}, NmtCase{0x2001, true},
                                           NmtCase{0x2002, false}, NmtCase{0x2003, true},
                                           NmtCase{0x2004, true}, NmtCase{0x2005, false}),
                         [](const auto& test) { return "state" + std::to_string(test.param.state); });

TEST_F(MasterTest, NmtBroadcastStopSwitchesOffEveryNodeInNodeOrder) {
  StartNetwork();
  master->NMT(0, 0x2001);
  const auto& all = fake_driver::calls();
  // Each node takes 10 calls after the NMT, so node n starts at 1 + 10 x (n - 1): node 2 at 11 and
  // node 127 ending at 1270.
  ASSERT_EQ(all.size(), 1U + 127U * 10U);
  EXPECT_EQ(all[1], (Call{"kcoPDO", {1, 1, 0x4000, 0x4101, 0}}));
  EXPECT_EQ(all[11], (Call{"kcoPDO", {2, 1, 0x4000, 0x4101, 0}}));
  EXPECT_EQ(all.back(), (Call{"kcoNODEGUARD", {127, 0x5000, 0, 0}}));
}

TEST_F(MasterTest, NmtRefusedRaisesWithNodeAndDriverTextAndSwitchesNothingOff) {
  StartNetwork();
  fake_driver::setResult("kcoNMT", 0x2105);
  const auto toNode = exceptionOf([&] { master->NMT(9, 0x2001); });
  ASSERT_TRUE(raisedFor(toNode, 9, 0x2105));
  EXPECT_EQ(std::string(toNode->what()),
            std::string("CANopen exception (node id : 9 / code 2105h). ") + kcoGetText(0x2105));
  // A refused command records only the NMT call itself, with no switch-off after it.
  EXPECT_EQ(fake_driver::calls().size(), 1U);
  fake_driver::setResult("kcoNMT", 0x2106);
  const auto toAll = exceptionOf([&] { master->NMT(0, 0x2000); });
  ASSERT_TRUE(toAll) << "NMT succeeded";
  // For a broadcast (node 0) the message starts with the code and no node-id part, which the
  // prefix check at position 0 confirms.
  EXPECT_EQ(std::string(toAll->what()).rfind("CANopen exception (code 2106h). ", 0), 0U);
}
