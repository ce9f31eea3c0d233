// The program's window end to end: the real driver library, the simulated module over the
// loopback bus, and the fake legal display to see what reaches it.
#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <cstdlib>

#include "com_link.h"
#include "form_fixture.h"
#include "process_events.h"
#include "sim_runner.h"

namespace {

std::string freshBus() {
  static int count = 0;
  return "loopback://form-sim-" + std::to_string(++count);
}

// Only the function names of the fake legal display's recorded calls, in call order, so tests
// compare the sequence and ignore the arguments.
std::vector<std::string> legalCalls() {
  std::vector<std::string> names;
  for (const auto& call : fake_legal::calls()) names.push_back(call.function);
  return names;
}

// The order of legal display calls for a set-up that runs to its end; tests that stop early
// compare a leading part of it.
const std::vector<std::string> kFullSetUp = {"Init",          "WriteSerialNumber",
                                             "WriteAdjustmentCounter", "WriteUnit",
                                             "WriteCapacity", "WriteChecksum",
                                             "WriteDivision"};

}  // namespace

class FormOnSimulator : public FormFixture {
 protected:
  // Channel 9, the interface code the window tries first, is mapped to this test's fresh bus. The
  // short SDO time-out lets a silent module end in an error quickly. The options are set here so a
  // test can still change them before run() builds the simulator from them.
  void SetUp() override {
    bus = freshBus();
    setenv("CANOPEN32_CHANNELS", ("9=" + bus).c_str(), 1);
    setenv("CANOPEN32_SDO_TIMEOUT_MS", "300", 1);
    options.loadKg = 250.0;
    options.warmup = std::chrono::milliseconds(300);
    FormFixture::SetUp();
  }

  // The window, which talks to the module through the driver, goes before the simulator it talks
  // to.
  void TearDown() override {
    form.reset();
    sim.reset();
  }

  // Starts the module and the window; returns once the set-up has ended.
  void run() {
    // The simulator is made before the window starts, so the module is already on the bus when the
    // search begins; the wait ends once node 1 is the window's module.
    sim = std::make_unique<SimRunner>(bus, options);
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return TFormMainProbe::RQ730Id(*form) == 1; }));
  }

  rq730sim::NmtState moduleState() {
    return sim->with<rq730sim::NmtState>([](rq730sim::Simulator& s) { return s.nmtState(); });
  }

  QString panel() const { return form->PanelWeight->text(); }

  std::string bus;
  rq730sim::Options options;
  std::unique_ptr<SimRunner> sim;
};

// A load of 250 kg shows "warm up..." during the 300 ms warm-up, then the weight; the last legal
// call carries it as its third argument.
TEST_F(FormOnSimulator, WarmUpThenTheWeightOnPanelClipboardAndLegalDisplay) {
  run();
  EXPECT_EQ(legalCalls(), kFullSetUp);
  EXPECT_TRUE(QTest::qWaitFor([&] { return moduleState() == rq730sim::NmtState::operational; }));
  EXPECT_EQ(form->StatusPanel0->text(), "K 4410.x pc interface");
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel() == "warm up..."; }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel() == "250 kg"; }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "250");
  ASSERT_TRUE(QTest::qWaitFor([] { return fake_legal::calls().back().function == "WriteWeight"; }));
  EXPECT_EQ(fake_legal::calls().back().args[2], 250);  // legal value in 1 kg divisions
  EXPECT_TRUE(answerer.texts().isEmpty());
}

// After zeroing at 250 kg, a load of 262 kg reads 262 − 250 = 12 kg.
TEST_F(FormOnSimulator, ZeroBringsTheWeightToZero) {
  run();
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel() == "250 kg"; }));
  form->ButtonZero->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel() == "0 kg"; }));
  sim->with([](rq730sim::Simulator& s) { s.setLoad(262.0); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel() == "12 kg"; }));
  EXPECT_TRUE(answerer.texts().isEmpty());
}

// With the module no longer answering SDOs, the driver's 300 ms time-out reaches the user as the
// exception report box, and the window stays open.
TEST_F(FormOnSimulator, ZeroAgainstASilentModuleEndsWithTheDriversTimeOut) {
  run();
  sim->with([](rq730sim::Simulator& s) { s.faults().silentSdo = true; });
  form->ButtonZero->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.texts().isEmpty(); }));
  EXPECT_TRUE(answerer.texts()[0].startsWith("CANopen exception (node id : 1 / code "));
  EXPECT_TRUE(answerer.texts()[0].contains("time-out")) << answerer.texts()[0].toStdString();
  EXPECT_TRUE(form->isVisible());
}

// The set-up stops after the first four legal calls, and the module is never started: it is still
// pre-operational 100 ms later.
TEST_F(FormOnSimulator, MissingParameterStopsTheSetUpAtThatReadWithoutMessage) {
  options.faults.missingObjects = {0x3106};
  run();
  EXPECT_EQ(legalCalls(), (std::vector<std::string>(kFullSetUp.begin(), kFullSetUp.begin() + 4)));
  test_kit::processEventsFor(100);
  EXPECT_EQ(moduleState(), rq730sim::NmtState::preOperational);
  EXPECT_TRUE(answerer.texts().isEmpty());
  EXPECT_TRUE(form->isVisible());
}

TEST_F(FormOnSimulator, FewerTransmitPdosAreIgnored) {
  options.faults.tpdoCount = 3;
  run();
  EXPECT_EQ(legalCalls(), kFullSetUp);
  EXPECT_TRUE(QTest::qWaitFor([&] { return moduleState() == rq730sim::NmtState::operational; }));
}

// A refused PDO configuration stops the set-up after Init alone.
TEST_F(FormOnSimulator, RejectedPdoConfigurationStopsBeforeAnyParameterRead) {
  options.faults.rejectPdoConfig = true;
  run();
  EXPECT_EQ(legalCalls(), std::vector<std::string>{"Init"});
  test_kit::processEventsFor(100);
  EXPECT_EQ(moduleState(), rq730sim::NmtState::preOperational);
  EXPECT_TRUE(answerer.texts().isEmpty());
}

// The window closes with its message, and the module is left pre-operational.
TEST_F(FormOnSimulator, LegalDisplayThatDoesNotStartLeavesTheModuleAlone) {
  fake_legal::setInitResult(false);
  sim = std::make_unique<SimRunner>(bus, options);
  start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }));
  EXPECT_EQ(answerer.texts(), QStringList{"Could not initialize software Q38!"});
  test_kit::processEventsFor(100);
  EXPECT_EQ(moduleState(), rq730sim::NmtState::preOperational);
}

TEST_F(FormOnSimulator, EveryDisplayedWeightGoesToTheChosenPort) {
  test_kit::ComLink com;
  if (!com.linked()) GTEST_SKIP() << "cannot create " << com.path();
  options.loadKg = 1234.5;  // shown as 1235 kg, sent as 1234 (ties to even)
  run();
  form->ComboBoxCom->setCurrentIndex(com.index());
  // setCurrentIndex alone does not emit activated, which Qt sends only for the user's choice, so
  // the signal is emitted by hand.
  emit form->ComboBoxCom->activated(com.index());
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel() == "1235 kg"; }));
  const std::vector<uint8_t> one = {0x55, 0x55, 0x55, 0x55, 0x55, 0xAA, 0xAA, 0xD0, 0x00,
                                    0xD2, 0x04, 0xD0, 0x00, 0xD2, 0x04, 0x2A, 0x2A};
  // A constant load: the module repeats its weight every 500 ms (the PDO's event time).
  // The window must keep running meanwhile, so the port is read between event loop turns.
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    // A zero wait makes each read return at once with what is there, so the event loop keeps
    // turning between polls until two telegrams have arrived.
    const auto more = com.pty().read(0, std::chrono::milliseconds(0));
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes.size() >= 2 * one.size();
  }));
  // Each telegram in the bytes read must equal the expected one.
  ASSERT_EQ(bytes.size() % one.size(), 0U);  // whole telegrams only
  for (std::size_t at = 0; at < bytes.size(); at += one.size()) {
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                   bytes.begin() + static_cast<long>(at + one.size())),
              one);
  }
}
