// The master on the real driver library, against the simulated module over the loopback bus.
#include <gtest/gtest.h>

#include <QTest>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CANopenCallbacks.h"
#include "CANopenMaster.h"
#include "ExceptionReport.h"
#include "drivers/canopen.h"
#include "raised.h"
#include "sim_runner.h"

namespace {

// The node id that the simulator answers as and that every call below addresses.
constexpr uint8_t kNode = 1;

// A bus of its own for every test, so no frame of one test reaches the next.
std::string freshBus() {
  static int count = 0;
  return "loopback://master-sim-" + std::to_string(++count);
}

}  // namespace

class MasterOnSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bus = freshBus();
    // The environment is set before the master is made, so the driver finds this test's bus. The
    // short SDO time-out keeps the silent-module test below brief.
    setenv("CANOPEN32_CHANNELS", ("9=" + bus).c_str(), 1);
    setenv("CANOPEN32_SDO_TIMEOUT_MS", "300", 1);
    rq730sim::Options options;
    options.nodeId = kNode;
    options.loadKg = 250.0;
    options.warmup = std::chrono::milliseconds(100);
    sim = std::make_unique<SimRunner>(bus, options);
    // The queues are process-wide, so records left by an earlier test would otherwise reach this
    // master.
    CANopenCallbacks().ClearQueues();
    SetExceptionReporter([this](const std::string& message) { reports.push_back(message); });
    master = std::make_unique<TCANopenMaster>();
    // Installed before Reset so the boot record is caught. SetUp then waits for it, so every test
    // starts with the node booted.
    master->OnBOOT = [this](TCANopenMaster*, uint8_t& id) { booted.push_back(id); };
    master->SetHardware(haTovald_CAN_USB);
    master->Reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !booted.empty(); }));
  }

  void TearDown() override {
    // The master goes first, while the simulator and the reporter it may call are still there. The
    // reporter captures this fixture and is removed last.
    master.reset();
    sim.reset();
    SetExceptionReporter(nullptr);
  }

  std::unique_ptr<SimRunner> sim;
  std::unique_ptr<TCANopenMaster> master;
  std::vector<int> booted;
  std::vector<std::string> reports;
};

TEST_F(MasterOnSimulator, ReadsTheSerialNumberAndTheDeviceName) {
  EXPECT_EQ(booted, std::vector<int>{kNode});
  uint32_t serial = 0;
  master->SDOupload(kNode, {0x1018, 4, KCO_TYPE_U32, &serial});
  EXPECT_EQ(serial, 73012345U);
  const char* name = nullptr;
  master->SDOupload(kNode, {0x1008, 0, KCO_TYPE_TEXT, &name});
  ASSERT_NE(name, nullptr);
  EXPECT_GT(std::strlen(name), 4U);  // a segmented transfer
}

TEST_F(MasterOnSimulator, RefusedDownloadRaisesWithTheModulesAbort) {
  uint8_t notZero = 1;
  const auto e = exceptionOf([&] {
    master->SDOdownload(kNode, {0x2003, 0, KCO_TYPE_U8, &notZero});
  });
  ASSERT_TRUE(e) << "download succeeded";
  EXPECT_EQ(e->Id(), kNode);
  const std::string message = e->what();
  // rfind with position 0 matches only at the start, so this checks the prefix, with node id 1
  // shown.
  EXPECT_EQ(message.rfind("CANopen exception (node id : 1 / code ", 0), 0U) << message;
  EXPECT_NE(message.find("06090030"), std::string::npos) << message;
  // The description comes from the driver's own text for the same code.
  EXPECT_EQ(e->Descr(), kcoGetText(e->Code()));
}

TEST_F(MasterOnSimulator, InstalledPdoFillsTheVariablesBeforeTheEvent) {
  float weight = 0.0F;
  int16_t legal = 0;
  uint16_t signature = 0;
  std::vector<std::pair<int, float>> seen;
  // The handler reads weight itself, not a copy passed in. A value of 250 therefore shows that the
  // variable was filled before the event ran.
  master->OnPDOrx = [&](TCANopenMaster*, uint8_t& id, uint8_t& num) {
    if (num == 3) seen.emplace_back(id, weight);
  };
  master->NMT(kNode, KCO_NMT_PREOPERATIONAL);
  // Removes PDOs 1 to 4 from the driver and invalidates them in the node before the two
  // installations.
  for (uint8_t num = 1; num <= 4; ++num) master->RxPDOuninstall(kNode, num, true);
  const TPdoMappingParam legalWeight{{{0x2100, 0, 2, &legal}, {0x2200, 0, 2, &signature}}};
  const TPdoMappingParam unroundedWeight{{{0x3004, 0, 4, &weight}}};
  master->RxPDOinstall(kNode, 1, legalWeight, {255, 0, 1500}, true);
  master->RxPDOinstall(kNode, 3, unroundedWeight, {255, 0, 100}, true);
  // Check mode against what was just written passes.
  master->RxPDOinstall(kNode, 3, unroundedWeight, {255, 0, 100}, false);
  master->NMT(kNode, KCO_NMT_START);
  // 250 is the load the simulator was given in SetUp. The wait ends only once PDO 3 has carried
  // it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.empty() && seen.back().second == 250.0F; }));
  EXPECT_EQ(seen.back().first, kNode);
  // PDO 1 delivers the same load as a 16-bit integer.
  EXPECT_EQ(legal, 250);
}

TEST_F(MasterOnSimulator, HeartbeatAndGuardingReportTheirStates) {
  std::vector<std::pair<uint16_t, uint16_t>> heartbeats;
  std::vector<std::pair<uint16_t, uint16_t>> guarding;
  master->OnHEARTBEAT = [&](TCANopenMaster*, uint8_t&, uint16_t& state, uint16_t& nmt) {
    heartbeats.emplace_back(state, nmt);
  };
  master->OnNODEGUARD = [&](TCANopenMaster*, uint8_t&, uint16_t& state, uint16_t& nmt) {
    guarding.emplace_back(state, nmt);
  };
  uint16_t producerMs = 50;
  // Asks the module to produce heartbeats every 50 ms. The master watches with a 200 ms time, so
  // several beats arrive within each period.
  master->SDOdownload(kNode, {0x1017, 0, KCO_TYPE_U16, &producerMs});
  master->HEARTBEATon(kNode, 200);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return !heartbeats.empty() && heartbeats.back() == std::pair<uint16_t, uint16_t>{
                                                           KCO_HEARTBEAT_RUNNING,
                                                           KCO_HEARTBEAT_NMT_PREOPERATIONAL};
  }));
  master->NMT(kNode, KCO_NMT_START);
  master->HEARTBEATon(kNode, 200);  // NMT start leaves supervision on; switching again is fine
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return heartbeats.back() == std::pair<uint16_t, uint16_t>{KCO_HEARTBEAT_RUNNING,
                                                              KCO_HEARTBEAT_NMT_OPERATIONAL};
  }));
  producerMs = 0;
  // A producer time of 0 stops the module's heartbeats, and the master must then report the
  // stopped state.
  master->SDOdownload(kNode, {0x1017, 0, KCO_TYPE_U16, &producerMs});
  ASSERT_TRUE(QTest::qWaitFor([&] { return heartbeats.back().first == KCO_HEARTBEAT_STOPPED; }));

  master->NODEGUARDon(kNode, 50, 3);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return std::find(guarding.begin(), guarding.end(),
                     std::pair<uint16_t, uint16_t>{KCO_NODEGUARD_STATE_CHANGED,
                                                   KCO_NODEGUARD_NMT_OPERATIONAL}) !=
           guarding.end();
  }));
  // Switching guarding on is reported before any state change, so the first record is the
  // activation.
  EXPECT_EQ(guarding.front().first, KCO_NODEGUARD_ACTIVATED);
  EXPECT_TRUE(reports.empty());
}

TEST_F(MasterOnSimulator, SilentModuleEndsTheTransferWithTheDriversTimeOut) {
  // The simulated module stops answering SDO requests, so only the driver's time-out can end the
  // upload.
  sim->with([](rq730sim::Simulator& s) { s.faults().silentSdo = true; });
  uint32_t serial = 0;
  const auto e = exceptionOf([&] { master->SDOupload(kNode, {0x1018, 4, KCO_TYPE_U32, &serial}); });
  ASSERT_TRUE(e) << "upload succeeded";
  EXPECT_EQ(e->Id(), kNode);
  EXPECT_EQ(e->Descr(), kcoGetText(e->Code()));
  EXPECT_NE(std::string(e->what()).find("time"), std::string::npos) << e->what();
}
