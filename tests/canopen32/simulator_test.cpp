// The driver library (its C functions) against the simulated RQ 730 over the loopback bus. Both
// run on the test's thread with the real clock; every wait ends as soon as its report comes and
// has a generous bound.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "canbus/loopback_bus.h"
#include "codes.h"
#include "drivers/canopen.h"
#include "error_catalogue.h"
#include "protocol_core/real_clock.h"
#include "protocol_core/real_clock.h"
#include "rq730sim/channel_adapter.h"

namespace {

// One record per callback call: kind names the callback, and a and b hold its arguments after the
// node, with b left 0 where the callback has only one.
struct Report {
  std::string kind;
  unsigned node;
  unsigned a;
  unsigned b;
};
// Every callback appends here and SetUp clears it, so find and transfer only see what the current
// test caused.
std::vector<Report> reports;
// When set, onPdoRx copies the watched variable at the moment it runs, so a test can check that
// the received data was already written before the callback.
int16_t* watchedWeight = nullptr;
int16_t weightAtCallback = 0;

void onUpload(uint8_t node, uint16_t code) { reports.push_back({"upload", node, code, 0}); }
void onDownload(uint8_t node, uint16_t code) { reports.push_back({"download", node, code, 0}); }
void onPdoRx(uint8_t node, uint8_t num) {
  if (watchedWeight) weightAtCallback = *watchedWeight;
  reports.push_back({"pdorx", node, num, 0});
}
void onPdoTx(uint8_t node, uint8_t num) { reports.push_back({"pdotx", node, num, 0}); }
void onGuard(uint8_t node, uint16_t state, uint16_t nmt) {
  reports.push_back({"guard", node, state, nmt});
}
void onHeartbeat(uint8_t node, uint16_t state, uint16_t nmt) {
  reports.push_back({"heartbeat", node, state, nmt});
}
void onEmcy(uint8_t node, uint8_t err) { reports.push_back({"emcy", node, err, 0}); }
// The node also goes into a, because find matches on a: find("boot", 1) finds node 1's boot-up.
void onBoot(uint8_t node) { reports.push_back({"boot", node, node, 0}); }

class AgainstSimulator : public testing::Test {
 protected:
  // Both variables are set before kcoInit is called: channel 9 is mapped to the loopback bus named
  // "module", and the SDO timeout is 100 ms.
  void SetUp() override {
    reports.clear();
    ::setenv("CANOPEN32_CHANNELS", "9=loopback://module", 1);
    ::setenv("CANOPEN32_SDO_TIMEOUT_MS", "100", 1);
    ASSERT_EQ(kcoInit(9, 500000, 0, onUpload, onDownload, onPdoRx, onPdoTx, onGuard, onHeartbeat,
                      onEmcy, onBoot),
              KCO_INIT_OK);
    // The simulator gets no warm-up and a 150 kg load.
    rq730sim::Options options;
    options.warmup = std::chrono::milliseconds(0);
    options.loadKg = 150.0;
    // The simulator opens the same loopback name as channel 9, so it and the driver share one bus.
    sim = std::make_unique<rq730sim::ChannelAdapter>(canbus::openLoopback("module"), options);
    // Every test starts only after node 1's boot-up has been reported through onBoot.
    ASSERT_TRUE(waitFor([] { return find("boot", 1).has_value(); }));
  }

  // One step of both sides: the simulator is polled first, then the driver loop runs. With
  // simulatorRuns false, only the driver runs, so the module sends nothing more.
  void pump() {
    if (simulatorRuns) sim->poll(protocol_core::readClocks());
    kcoLoop();
  }
  // Pumps until the condition holds; false after the bound.
  bool waitFor(const std::function<bool()>& condition) {
    // The 10 s bound is far above any wait these tests need, so a false result means the report
    // never came.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is checked before each pump, so one that already holds returns true without
    // pumping; the loop spins without sleeping.
    while (!condition()) {
      if (std::chrono::steady_clock::now() > bound) return false;
      pump();
    }
    return true;
  }
  // Returns the first matching report. The default b of ~0u matches any b, so find("heartbeat",
  // KCO_HEARTBEAT_RUNNING) accepts any NMT state.
  static std::optional<Report> find(const std::string& kind, unsigned a, unsigned b = ~0u) {
    for (const Report& report : reports) {
      if (report.kind == kind && report.a == a && (b == ~0u || report.b == b)) return report;
    }
    return std::nullopt;
  }
  // Runs one SDO transfer to its end; the completion code.
  unsigned transfer(uint16_t index, uint8_t subindex, uint16_t function, uint16_t type,
                    void* data) {
    // Any function other than KCO_SDO_UPLOAD is awaited as a download report.
    const std::string kind = function == KCO_SDO_UPLOAD ? "upload" : "download";
    const uint16_t accepted = kcoSDO(1, index, subindex, function, type, data);
    // A request the driver refuses returns its code at once and no report is awaited.
    if (accepted != KCO_SDO_ACCEPTED) return accepted;
    // Only reports added after this request count, so an earlier transfer's report of the same
    // kind is not taken as this one's.
    const size_t before = reports.size();
    unsigned code = 0;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // after a timeout, code stays 0.
    EXPECT_TRUE(waitFor([&] {
      for (size_t i = before; i < reports.size(); ++i) {
        if (reports[i].kind == kind) {
          code = reports[i].a;
          return true;
        }
      }
      return false;
    }));
    return code;
  }

  std::unique_ptr<rq730sim::ChannelAdapter> sim;
  bool simulatorRuns = true;
};

TEST_F(AgainstSimulator, ExpeditedAndSegmentedUploadsAndAnAbort) {
  uint32_t serial = 0;
  // A 4-byte value at 0x1018 sub 4, read and compared with the serial number the simulator was
  // configured with.
  EXPECT_EQ(transfer(0x1018, 4, KCO_SDO_UPLOAD, KCO_TYPE_U32, &serial), KCO_SDO_DONE);
  EXPECT_EQ(serial, sim->simulator().options().parameters.serialNumber);

  // For text, the driver stores a pointer to the received string in name, so name must not be null
  // afterwards.
  const char* name = nullptr;
  EXPECT_EQ(transfer(0x1008, 0, KCO_SDO_UPLOAD, KCO_TYPE_TEXT, &name), KCO_SDO_DONE);
  ASSERT_NE(name, nullptr);
  EXPECT_GT(std::string(name).size(), 4u) << name;  // longer than one expedited frame
  EXPECT_NE(std::string(name).find("RQ 730"), std::string::npos) << name;

  // The marker must survive the aborted upload, which shows that nothing was written to the
  // destination.
  uint32_t missing = 0xDEADBEEF;
  const unsigned code = transfer(0x1234, 0, KCO_SDO_UPLOAD, KCO_TYPE_U32, &missing);
  // The abort code from the node is turned into a completion code, and kcoGetText for that code
  // gives the abort code with its meaning.
  EXPECT_EQ(code, canopen32::completionForAbort(0x06020000));
  EXPECT_STREQ(kcoGetText(static_cast<uint16_t>(code)),
               "SDO abort 0x06020000: object does not exist in the object dictionary");
  EXPECT_EQ(missing, 0xDEADBEEF);

  // A download to 0x1017 followed by an upload must read back the value written: 123.
  uint16_t heartbeatTime = 123;
  EXPECT_EQ(transfer(0x1017, 0, KCO_SDO_DOWNLOAD, KCO_TYPE_U16, &heartbeatTime), KCO_SDO_DONE);
  uint16_t readBack = 0;
  EXPECT_EQ(transfer(0x1017, 0, KCO_SDO_UPLOAD, KCO_TYPE_U16, &readBack), KCO_SDO_DONE);
  EXPECT_EQ(readBack, 123);
}

// While silentSdo is set, the simulator does not answer SDO requests, so the upload ends with
// kSdoTimeout after the 100 ms set in SetUp. Once it is cleared, the same upload succeeds, so a
// timeout leaves the driver able to run the next transfer.
TEST_F(AgainstSimulator, SilentNodeTimesOut) {
  sim->simulator().faults().silentSdo = true;
  uint8_t unit = 0;
  EXPECT_EQ(transfer(0x3104, 0, KCO_SDO_UPLOAD, KCO_TYPE_U8, &unit), canopen32::kSdoTimeout);
  sim->simulator().faults().silentSdo = false;
  EXPECT_EQ(transfer(0x3104, 0, KCO_SDO_UPLOAD, KCO_TYPE_U8, &unit), KCO_SDO_DONE);
}

TEST_F(AgainstSimulator, ReceivedPdoLandsInTheVariablesBeforeItsCallback) {
  int16_t weight = 0;
  uint16_t signature = 0;
  watchedWeight = &weight;
  // Two 2-byte variables, ended by the {0, nullptr} entry.
  const kcoPdoEntry table[] = {{2, &weight}, {2, &signature}, {0, nullptr}};
  ASSERT_EQ(kcoPDO(1, 1, KCO_PDO_INSTALL, KCO_PDO_RECEIVE, table, 0), KCO_PDO_OK);
  // The PDO is awaited only after the node has been started.
  ASSERT_EQ(kcoNMT(1, KCO_NMT_START), KCO_NMT_OK);
  ASSERT_TRUE(waitFor([] { return find("pdorx", 1).has_value(); }));
  EXPECT_EQ(weight, sim->simulator().legalWeight());
  // onPdoRx copied weight when it ran; an equal value shows the PDO data was stored before the
  // callback.
  EXPECT_EQ(weightAtCallback, weight);
  // A nonzero weight rules out both sides simply holding the initial 0.
  EXPECT_NE(weight, 0);
  // Cleared so onPdoRx in later tests reads nothing through it.
  watchedWeight = nullptr;
}

TEST_F(AgainstSimulator, HeartbeatStateChanges) {
  // The node produces a heartbeat every 20 ms and the driver consumes it with a 100 ms time. The
  // reports go through waiting, then running in each NMT state the tests switch the node to.
  uint16_t producerTime = 20;
  ASSERT_EQ(transfer(0x1017, 0, KCO_SDO_DOWNLOAD, KCO_TYPE_U16, &producerTime), KCO_SDO_DONE);
  ASSERT_EQ(kcoHEARTBEAT(1, KCO_HEARTBEAT_ON, 100), KCO_HEARTBEAT_OK);
  EXPECT_TRUE(waitFor([] { return find("heartbeat", KCO_HEARTBEAT_WAITING).has_value(); }));
  EXPECT_TRUE(waitFor([] {
    return find("heartbeat", KCO_HEARTBEAT_RUNNING, KCO_HEARTBEAT_NMT_PREOPERATIONAL).has_value();
  }));
  ASSERT_EQ(kcoNMT(1, KCO_NMT_START), KCO_NMT_OK);
  EXPECT_TRUE(waitFor([] {
    return find("heartbeat", KCO_HEARTBEAT_RUNNING, KCO_HEARTBEAT_NMT_OPERATIONAL).has_value();
  }));
  ASSERT_EQ(kcoNMT(1, KCO_NMT_STOP), KCO_NMT_OK);
  EXPECT_TRUE(waitFor([] {
    return find("heartbeat", KCO_HEARTBEAT_RUNNING, KCO_HEARTBEAT_NMT_STOPPED).has_value();
  }));
  simulatorRuns = false;  // the module falls silent
  // With the simulator no longer polled, beats stop, and after the 100 ms consumer time the state
  // becomes stopped.
  EXPECT_TRUE(waitFor([] { return find("heartbeat", KCO_HEARTBEAT_STOPPED).has_value(); }));
}

TEST_F(AgainstSimulator, NodeGuarding) {
  // Guard time 20 ms and factor 3. The first answer is reported as a state change into
  // pre-operational, and an NMT start as one into operational.
  ASSERT_EQ(kcoNODEGUARD(1, KCO_NODEGUARD_ON, 20, 3), KCO_NODEGUARD_OK);
  EXPECT_TRUE(waitFor([] {
    return find("guard", KCO_NODEGUARD_STATE_CHANGED, KCO_NODEGUARD_NMT_PREOPERATIONAL).has_value();
  }));
  ASSERT_EQ(kcoNMT(1, KCO_NMT_START), KCO_NMT_OK);
  EXPECT_TRUE(waitFor([] {
    return find("guard", KCO_NODEGUARD_STATE_CHANGED, KCO_NODEGUARD_NMT_OPERATIONAL).has_value();
  }));
  // While the simulator answers, its toggle bit must never be judged wrong.
  EXPECT_FALSE(find("guard", KCO_NODEGUARD_TOGGLE_ERROR));
  simulatorRuns = false;
  // With the module silent, requests go unanswered until the life time elapses; by then a missed
  // response must also have been reported.
  EXPECT_TRUE(waitFor([] { return find("guard", KCO_NODEGUARD_LIFE_TIME_ELAPSED).has_value(); }));
  EXPECT_TRUE(find("guard", KCO_NODEGUARD_RESPONSE_MISSED));
}

TEST_F(AgainstSimulator, EmergencyReportsTheErrorRegister) {
  // The EMCY report carries the error register given here (0x11), not the error code, so that is
  // what find matches on.
  ASSERT_TRUE(sim->simulator().emcy(0x8110, 0x11));
  EXPECT_TRUE(waitFor([] { return find("emcy", 0x11).has_value(); }));
}

}  // namespace
