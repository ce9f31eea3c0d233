// The network monitor's window against the fake driver, and its command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <iterator>

#include "CANopenCallbacks.h"
#include "fake_driver.h"
#include "monitor_options.h"
#include "monitor_window.h"
#include "signals_panel.h"
#include "support/temp_directory.h"

namespace {

std::string cell(const QTableWidget* table, int row, int column) {
  const QTableWidgetItem* item = table->item(row, column);
  return item != nullptr ? item->text().toStdString() : "<none>";
}

// Each test starts from a fake driver with no recorded calls or preset results and from empty
// callback queues, so nothing one test set up or recorded reaches the next.
class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest() {
    fake_driver::reset();
    CANopenCallbacks().ClearQueues();
  }

  // Options are taken by value and moved into the window; show() makes the tables visible, which
  // the first test checks.
  void makeWindow(can_monitor::Options options = {}) {
    window = std::make_unique<can_monitor::MonitorWindow>(std::move(options));
    window->show();
  }

  void click(const char* name) {
    auto* button = window->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
  }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
  // void; a missing widget is reported by its name and null is returned.
  template <typename T>
  T* field(const char* name) {
    T* widget = window->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  // Waits until the window has handled the boot-up of node `id`: it chains a flag-setting wrapper
  // in front of the master's OnBOOT handler, has the fake driver raise the boot on its next loop,
  // spins the event loop until the flag is set, then puts the original handler back so the
  // wrapper, which refers to the local flag, is gone.
  void bootNode(uint8_t id) {
    bool booted = false;
    const auto previous = window->master().OnBOOT;
    // `previous` is captured by value, so the wrapper still calls the original handler after
    // OnBOOT has been reassigned to the wrapper itself.
    window->master().OnBOOT = [&, previous](TCANopenMaster* sender, uint8_t& node) {
      previous(sender, node);
      booted = true;
    };
    // The boot is deferred to the fake driver's next loop, not raised here, so qWaitFor has to
    // process events until the handler has run.
    fake_driver::onNextLoop([id] { fake_driver::callbacks().boot(id); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return booted; }));
    window->master().OnBOOT = previous;
  }

  std::unique_ptr<can_monitor::MonitorWindow> window;
};

}  // namespace

// The node table has one row per quantity and one column per node, and the network table likewise
// puts its label in column 0 and its value in column 1.
TEST_F(MonitorTest, ShowsBothTablesAndTheNetworkRowsAfterReset) {
  makeWindow();
  QTableWidget* network = window->findChild<QTableWidget*>("statistics1");
  QTableWidget* nodes = window->findChild<QTableWidget*>("statistics2");
  ASSERT_NE(network, nullptr);
  ASSERT_NE(nodes, nullptr);
  EXPECT_EQ(window->master().Statistics1(), network);
  EXPECT_EQ(window->master().Statistics2(), nodes);
  EXPECT_TRUE(network->isVisible());
  EXPECT_TRUE(nodes->isVisible());

  click("reset");
  // The init call gets the value for the default interface, the bit rate in bit/s and 0 for
  // standard identifiers; with extended identifiers the third is 1, as the next test shows.
  EXPECT_EQ(fake_driver::callsOf("kcoInit").at(0).args, (std::vector<uint32_t>{8, 500000, 0}));
  EXPECT_EQ(cell(network, st1Hardware, 0), "hardware");
  EXPECT_EQ(cell(network, st1Hardware, 1), "PEAK PCAN_USB");
  EXPECT_EQ(cell(network, st1Bitrate, 1), "500000");
  EXPECT_EQ(cell(network, st1ExtendedId, 1), "no");
  EXPECT_EQ(nodes->rowCount(), 21);
  EXPECT_EQ(window->statusText(), "Network reset on PEAK PCAN_USB.");

  // Node 5 is the first to boot, so it fills column 1; its name is the device name the fake driver
  // returns.
  bootNode(5);
  EXPECT_EQ(cell(nodes, st2Id, 1), "5");
  EXPECT_EQ(cell(nodes, st2Name, 1), "fake node");
  // With no sync time entered, switching sync on shows 100 in the network table.
  click("syncOn");
  EXPECT_EQ(cell(network, st1SyncTime, 1), "100");
}

// The first init is made to fail with code 0x1105; because options.reset resets on its own, the
// test waits for the init call instead of clicking. The failure appears in the status text as the
// code in hex with an "h" suffix, followed by the driver's text for it.
TEST_F(MonitorTest, TheSelectedInterfaceAndBitRateAreUsedAndFailuresStayInTheWindow) {
  can_monitor::Options options;
  options.hardware = haTovald_CAN_USB;
  options.bitrate = br125kBit;
  options.extendedId = true;
  options.reset = true;  // reset as soon as the window runs
  fake_driver::setInitResult(9, 0x1105);
  makeWindow(options);
  ASSERT_TRUE(QTest::qWaitFor([] { return !fake_driver::callsOf("kcoInit").empty(); }));
  EXPECT_EQ(fake_driver::callsOf("kcoInit").at(0).args, (std::vector<uint32_t>{9, 125000, 1}));
  EXPECT_EQ(window->statusText().toStdString(),
            "Reset: CANopen exception (code 1105h). " + std::string(kcoGetText(0x1105)));

  // With init succeeding, a manual reset shows extended identifiers as "yes"; a failing NMT call
  // is then reported the same way, prefixed with "NMT:".
  fake_driver::setInitResult(9, KCO_INIT_OK);
  click("reset");
  EXPECT_EQ(cell(window->networkTable(), st1ExtendedId, 1), "yes");
  fake_driver::setResult("kcoNMT", 0x2105);
  click("nmtSend");
  EXPECT_TRUE(window->statusText().startsWith("NMT: CANopen exception (code 2105h)."))
      << window->statusText().toStdString();
}

// Calls are cleared after the reset, so the read of the device name is the only SDO call before
// the writes.
TEST_F(MonitorTest, ReadsAndWritesOneObjectByType) {
  makeWindow();
  click("reset");
  fake_driver::clearCalls();
  click("sdoRead");  // the default: the device name as text
  EXPECT_EQ(field<QLineEdit>("sdoValue")->text(), "fake node");

  field<QLineEdit>("sdoIndex")->setText("0x1017");
  field<QComboBox>("sdoType")->setCurrentIndex(1);  // u16
  field<QLineEdit>("sdoValue")->setText("70000");
  // 70000 does not fit a u16, so the write is refused in the window and the call count stays at
  // the read's 1.
  click("sdoWrite");
  EXPECT_TRUE(fake_driver::callsOf("kcoSDO").size() == 1) << "out-of-range value was sent";
  EXPECT_TRUE(window->statusText().startsWith("Write: the value must be a number 0..65535"));

  // Hex input is accepted: 0x1F4 is 500, sent to node 1, 0x1017 sub 0 as a U16 download.
  field<QLineEdit>("sdoValue")->setText("0x1F4");
  click("sdoWrite");
  const auto sdo = fake_driver::callsOf("kcoSDO");
  ASSERT_EQ(sdo.size(), 2U);
  EXPECT_EQ(sdo[1].args,
            (std::vector<uint32_t>{1, 0x1017, 0, KCO_SDO_DOWNLOAD, KCO_TYPE_U16, 500}));
}

// The actions from the command line belong to node 5 and run only once it has booted; the boot of
// node 4 before it triggers none of them.
TEST_F(MonitorTest, CommandLineActionsRunOnceTheNodeHasBooted) {
  can_monitor::Options options;
  options.heartbeats = {{5, 1000}};
  options.receives = {{5, 2}};
  options.starts = {5};
  makeWindow(options);
  click("reset");
  fake_driver::clearCalls();
  bootNode(4);  // another node: nothing follows
  bootNode(5);
  ASSERT_TRUE(QTest::qWaitFor([] { return !fake_driver::callsOf("kcoNMT").empty(); }));
  EXPECT_EQ(fake_driver::callsOf("kcoNMT").at(0).args, (std::vector<uint32_t>{5, KCO_NMT_START}));
  EXPECT_EQ(fake_driver::callsOf("kcoHEARTBEAT").at(0).args,
            (std::vector<uint32_t>{5, KCO_HEARTBEAT_ON, 1000}));
  // The SDO and PDO calls are searched rather than indexed, since the test does not fix their
  // order among the other calls of the same kind.
  bool producerSet = false;
  for (const auto& call : fake_driver::callsOf("kcoSDO")) {
    if (call.args == std::vector<uint32_t>{5, 0x1017, 0, KCO_SDO_DOWNLOAD, KCO_TYPE_U16, 500}) {
      producerSet = true;
    }
  }
  EXPECT_TRUE(producerSet);
  bool installed = false;
  for (const auto& call : fake_driver::callsOf("kcoPDO")) {
    if (call.args.size() >= 4 && call.args[0] == 5 && call.args[1] == 2 &&
        call.args[2] == KCO_PDO_INSTALL && call.args[3] == KCO_PDO_RECEIVE) {
      installed = true;
    }
  }
  EXPECT_TRUE(installed);
  // Node 4 booted first and sits in column 1, still preoperational because it was not started;
  // node 5 is in column 2. The row after PDO 1's count holds PDO 2's, which was installed by
  // receives {5, 2}.
  const QTableWidget* nodes = window->nodeTable();
  EXPECT_EQ(cell(nodes, st2NmtState, 2), "operational");
  EXPECT_EQ(cell(nodes, st2HeartbeatTime, 2), "1000");
  EXPECT_EQ(cell(nodes, st2RxPdo1Count + 1, 2), "0");
  EXPECT_EQ(cell(nodes, st2NmtState, 1), "preoperational");
}

// "Save CSV..." into a directory others may write: a link at the chosen name is refused with its
// reason and its target stays as it was; a proper name gets the whole file and nothing beside it.
TEST_F(MonitorTest, SaveCsvNeverWritesThroughALink) {
  makeWindow();
  const test_kit::TempDirectory dir;
  const std::string victim = dir / "victim";
  test_kit::TempDirectory::write(victim, "keep\n");
  // The link is checked before anything is written through it, so the victim keeps its content.
  ASSERT_EQ(::symlink(victim.c_str(), (dir / "link.csv").c_str()), 0);
  const QString link = QString::fromStdString(dir / "link.csv");
  EXPECT_EQ(window->signalsPanel()->saveCsv(link),
            "Could not write " + link + ": it is a symbolic link; name the file itself.");
  EXPECT_EQ(test_kit::TempDirectory::read(victim), "keep\n");

  const std::string saved = dir / "signals.csv";
  // No signals were set up, so the saved file holds only the header. Exactly three entries remain
  // in the directory: victim, link.csv and signals.csv, so no other file was left beside them.
  EXPECT_EQ(window->signalsPanel()->saveCsv(QString::fromStdString(saved)), std::nullopt);
  EXPECT_EQ(test_kit::TempDirectory::read(saved), "time,node,name,value\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            3);
}

// The rates offered are those the link helper sets: CiA 301's, as far as the master names them.
TEST(MonitorOptionsTest, OffersOnlyTheBitRatesOfCiA301) {
  // bitrates() pairs each rate the master names with its bits per second; 100000 is not among them
  // and is refused.
  std::vector<uint32_t> offered;
  for (const auto& [rate, perSecond] : can_monitor::bitrates()) offered.push_back(perSecond);
  EXPECT_EQ(offered, (std::vector<uint32_t>{10000, 20000, 50000, 125000, 250000, 500000, 1000000}));
  const auto refused = can_monitor::parseOptions({"--bitrate", "100000"});
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused), "unsupported bit rate '100000'");
}

TEST(MonitorOptionsTest, ParsesTheCommandLine) {
  // Options are accepted both as "--name value" and as "--name=value", and the heartbeat time may
  // be hex: 0x3E8 is 1000.
  const auto parsed = can_monitor::parseOptions(
      {"--hardware", "tovald", "--bitrate=250000", "--extended", "--reset", "--heartbeat",
       "1:0x3E8", "--receive", "1:2", "--receive=3:1", "--start", "1"});
  ASSERT_TRUE(std::holds_alternative<can_monitor::Options>(parsed))
      << std::get<std::string>(parsed);
  const auto& options = std::get<can_monitor::Options>(parsed);
  EXPECT_EQ(options.hardware, haTovald_CAN_USB);
  EXPECT_EQ(options.bitrate, br250kBit);
  EXPECT_TRUE(options.extendedId);
  EXPECT_TRUE(options.reset);
  ASSERT_EQ(options.heartbeats.size(), 1U);
  EXPECT_EQ(options.heartbeats[0].time, 1000);
  ASSERT_EQ(options.receives.size(), 2U);
  EXPECT_EQ(options.receives[1].node, 3);
  EXPECT_EQ(options.starts, std::vector<uint8_t>{1});

  // An empty command line gives the defaults: automatic interface search, 500 kbit/s, no reset.
  const auto defaults = std::get<can_monitor::Options>(can_monitor::parseOptions({}));
  EXPECT_EQ(defaults.hardware, haAutoSearch);
  EXPECT_EQ(defaults.bitrate, br500kBit);
  EXPECT_FALSE(defaults.reset);
}

// Each message need only begin with the expected text (rfind at 0), so a parser may add detail
// after it. Node 0, a missing ":MS", PDO number 5, node 128 and a value on a flag are all refused.
TEST(MonitorOptionsTest, RejectsWhatItCannotDo) {
  const std::vector<std::pair<QStringList, std::string>> cases = {
      {{"--hardware", "kvaser"}, "unknown interface kind 'kvaser'"},
      {{"--bitrate", "33333"}, "unsupported bit rate '33333'"},
      {{"--bitrate"}, "--bitrate needs a value"},
      {{"--heartbeat", "0:100"}, "--heartbeat needs NODE:MS"},
      {{"--heartbeat", "5"}, "--heartbeat needs NODE:MS"},
      {{"--receive", "5:5"}, "--receive needs NODE:NUM"},
      {{"--start", "128"}, "--start needs a node 1..127"},
      {{"--reset=yes"}, "--reset takes no value"},
      {{"-x"}, "unknown argument '-x'"},
  };
  for (const auto& [arguments, error] : cases) {
    const auto parsed = can_monitor::parseOptions(arguments);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << arguments.join(' ').toStdString();
    EXPECT_EQ(std::get<std::string>(parsed).rfind(error, 0), 0U) << std::get<std::string>(parsed);
  }
}
