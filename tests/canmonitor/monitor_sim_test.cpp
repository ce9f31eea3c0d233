// The network monitor end to end: the real driver library and the simulated module over the
// loopback bus, operated through the window's controls as a user does; the signals of its
// PDOs, remapped by SDO, in the table, the plot's statistics and settled mark, and the CSV rows.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "monitor_window.h"
#include "rq730sim/module_data_sheet.h"
#include "signal_board.h"
#include "signals_csv.h"
#include "sim_runner.h"

namespace {

std::string cell(const QTableWidget* table, int row, int column) {
  const QTableWidgetItem* item = table->item(row, column);
  return item != nullptr ? item->text().toStdString() : "<none>";
}

long long count(const QTableWidget* table, int row, int column) {
  const std::string text = cell(table, row, column);
  return text.empty() || text == "<none>" ? 0 : std::stoll(text);
}

class MonitorOnSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    static int buses = 0;
    const std::string bus = "loopback://monitor-sim-" + std::to_string(++buses);
    setenv("CANOPEN32_CHANNELS", ("9=" + bus).c_str(), 1);
    setenv("CANOPEN32_SDO_TIMEOUT_MS", "300", 1);
    rq730sim::Options options;
    options.warmup = std::chrono::milliseconds(0);
    sim = std::make_unique<SimRunner>(bus, options);
    openWindow();
  }

  // A new window, with the module's EDS when one is given.
  void openWindow(std::optional<eds::DataSheet> dataSheet = std::nullopt) {
    window.reset();
    can_monitor::Options monitorOptions;
    monitorOptions.hardware = haTovald_CAN_USB;
    window = std::make_unique<can_monitor::MonitorWindow>(monitorOptions, std::move(dataSheet));
    window->show();
  }

  void TearDown() override {
    window.reset();
    sim.reset();
  }

  void click(const char* name) {
    auto* button = window->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
  }

  void writeObject(const char* index, int subindex, int type, const char* value) {
    window->findChild<QLineEdit*>("sdoIndex")->setText(index);
    window->findChild<QSpinBox*>("sdoSubindex")->setValue(subindex);
    window->findChild<QComboBox*>("sdoType")->setCurrentIndex(type);
    window->findChild<QLineEdit*>("sdoValue")->setText(value);
    click("sdoWrite");
  }

  std::unique_ptr<SimRunner> sim;
  std::unique_ptr<can_monitor::MonitorWindow> window;
};

}  // namespace

TEST_F(MonitorOnSimulator, TablesShowTheNetworkTheModuleItsPdosAndItsHeartbeat) {
  const QTableWidget* network = window->networkTable();
  const QTableWidget* nodes = window->nodeTable();
  click("reset");
  EXPECT_EQ(cell(network, st1Hardware, 1), "TOVALD CAN");
  EXPECT_EQ(cell(network, st1Bitrate, 1), "500000");
  EXPECT_EQ(cell(network, st1ExtendedId, 1), "no");

  // The module answers the reset with its boot-up; the master reads its device name.
  ASSERT_TRUE(QTest::qWaitFor([&] { return cell(nodes, st2Name, 1) == "RQ 730 weighing module"; }))
      << window->statusText().toStdString();
  EXPECT_EQ(cell(nodes, st2Id, 1), "1");
  EXPECT_EQ(cell(nodes, st2NmtState, 1), "preoperational");

  // Transmit PDO 1 every 20 ms, received by the master, the node started.
  writeObject("1800", 5, 1, "20");
  click("pdoReceive");
  EXPECT_EQ(cell(nodes, st2RxPdo1Count, 1), "0") << window->statusText().toStdString();
  click("nmtSend");  // the default command: start, all nodes
  EXPECT_EQ(cell(nodes, st2NmtState, 1), "operational");
  ASSERT_TRUE(QTest::qWaitFor([&] { return count(nodes, st2RxPdo1Count, 1) >= 3; }))
      << window->statusText().toStdString();

  window->findChild<QSpinBox*>("heartbeatTime")->setValue(200);
  click("heartbeatOn");
  EXPECT_EQ(cell(nodes, st2HeartbeatTime, 1), "200");
  ASSERT_TRUE(QTest::qWaitFor([&] { return cell(nodes, st2HeartbeatState, 1) == "running"; }))
      << window->statusText().toStdString();
  EXPECT_EQ(cell(nodes, st2HeartbeatNmtState, 1), "operational");
}

namespace {

// The signals table's rows by the signal's name: type, unit and value.
struct SignalRow {
  std::string type;
  std::string unit;
  std::string value;
};

std::map<std::string, SignalRow> signalRows(const QTableWidget* table) {
  std::map<std::string, SignalRow> rows;
  for (int row = 0; row < table->rowCount(); ++row) {
    rows[cell(table, row, 2)] = {cell(table, row, 3), cell(table, row, 4), cell(table, row, 5)};
  }
  return rows;
}

std::string labelText(const QWidget& window, const char* name) {
  const auto* label = window.findChild<QLabel*>(name);
  return label != nullptr ? label->text().toStdString() : "<none>";
}

}  // namespace

// PDOs the module does not have (its mapping objects do not exist) are passed over without a
// word; any other failure of a PDO that exists is reported, and the others are received.
TEST_F(MonitorOnSimulator, SignalsPassOverPdosTheModuleLacksAndReportOtherFailures) {
  sim->with([](rq730sim::Simulator& module) {
    module.faults().tpdoCount = 3;                  // no PDO 4
    module.faults().missingObjects.insert(0x1801);  // PDO 2 without its communication object
  });
  click("reset");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return cell(window->nodeTable(), st2Name, 1) == "RQ 730 weighing module"; }));
  window->findChild<QSpinBox*>("signalsNode")->setValue(1);
  click("signalsSetUp");
  EXPECT_EQ(window->statusText().toStdString(),
            "Signals of node 1: PDO 1, 3, division 1 kg; 1 PDO failed (see the log).");
}

// The module's transmit PDO 4, remapped by SDO to objects of one, two and four bytes, one of them
// of a sub-index other than 0 (the serial number, 0x1018 sub 4), is received as signals: the
// table shows the module's values with the addresses and sizes as names and types (no EDS).
TEST_F(MonitorOnSimulator, SignalsOfARemappedPdoShowTheModulesValues) {
  sim->with([](rq730sim::Simulator& module) { module.setLoad(250); });
  click("reset");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return cell(window->nodeTable(), st2Name, 1) == "RQ 730 weighing module"; }));
  writeObject("1803", 1, 2, "0x80000481");  // not valid while it is mapped
  writeObject("1A03", 0, 0, "0");
  writeObject("1A03", 1, 2, "0x10180420");  // serial number, sub-index 4, 4 bytes
  writeObject("1A03", 2, 2, "0x21010008");  // zero indication, 1 byte
  writeObject("1A03", 3, 2, "0x21000010");  // legal weight, 2 bytes
  writeObject("1A03", 4, 2, "0x10010008");  // error register, 1 byte
  writeObject("1A03", 0, 0, "4");
  ASSERT_EQ(window->statusText().toStdString(), "Node 1, 0x1A03/0x00 := 4");
  writeObject("1803", 2, 0, "255");
  writeObject("1803", 5, 1, "20");
  writeObject("1803", 1, 2, "0x481");
  ASSERT_EQ(window->statusText().toStdString(), "Node 1, 0x1803/0x01 := 1153");

  window->findChild<QSpinBox*>("signalsNode")->setValue(1);
  click("signalsSetUp");
  EXPECT_EQ(window->statusText().toStdString(),
            "Signals of node 1: PDO 1, 2, 3, 4, division 1 kg.");
  click("nmtSend");  // start
  const auto* table = window->findChild<QTableWidget*>("signalsTable");
  ASSERT_NE(table, nullptr);
  const int16_t legalWeight =
      sim->with<int16_t>([](rq730sim::Simulator& m) { return m.legalWeight(); });
  ASSERT_EQ(legalWeight, 250);
  // 250.0 as the bits of a REAL32: without an EDS the four bytes are an UNSIGNED32.
  const std::string weightBits = "1132068864";
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const auto rows = signalRows(table);
    const auto weight = rows.find("0x3004sub0");
    return weight != rows.end() && weight->second.value == weightBits &&
           rows.at("0x2100sub0").value == "250";
  })) << window->statusText().toStdString();
  // PDO 4's four and the factory mappings of PDOs 1 to 3 (2 + 2 + 1).
  EXPECT_EQ(table->rowCount(), 9);
  std::map<std::string, SignalRow> pdo4;
  for (int row = 0; row < table->rowCount(); ++row) {
    if (cell(table, row, 1) == "4") {
      pdo4[cell(table, row, 2)] = {cell(table, row, 3), cell(table, row, 4), cell(table, row, 5)};
    }
  }
  ASSERT_EQ(pdo4.size(), 4u);
  EXPECT_EQ(pdo4.at("0x1018sub4").type, "UNSIGNED32");
  EXPECT_EQ(pdo4.at("0x1018sub4").value, "73012345");
  EXPECT_EQ(pdo4.at("0x2101sub0").type, "UNSIGNED8");
  EXPECT_EQ(pdo4.at("0x2101sub0").value, "0");  // 250 kg is not zero
  EXPECT_EQ(pdo4.at("0x2100sub0").type, "UNSIGNED16");
  EXPECT_EQ(pdo4.at("0x2100sub0").value, "250");
  EXPECT_EQ(pdo4.at("0x1001sub0").type, "UNSIGNED8");
  EXPECT_EQ(pdo4.at("0x1001sub0").value, "0");
}

// With the module's EDS the signals carry its names, types and units; the plot shows the
// unrounded net weight with its statistics, and the settled mark follows the module's noise
// against half its division (1 kg): settled at 0.1 kg, not at 3 kg. The CSV rows of a load that
// steps between two values carry just those two values.
TEST_F(MonitorOnSimulator, PlotStatisticsSettledMarkAndCsvFollowTheLoad) {
  const eds::DataSheet moduleEds = sim->with<eds::DataSheet>(
      [](rq730sim::Simulator& m) { return rq730sim::moduleDataSheet(m, "rq730.eds"); });
  openWindow(moduleEds);
  sim->with([](rq730sim::Simulator& module) { module.setLoad(250); });
  std::ostringstream csvText;
  can_monitor::SignalsCsv csv(csvText);
  window->signalBoard().setCsv(&csv);
  click("reset");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return cell(window->nodeTable(), st2Name, 1) == "RQ 730 weighing module"; }));
  writeObject("1802", 5, 1, "20");  // the unrounded weight every 20 ms
  window->findChild<QSpinBox*>("signalsNode")->setValue(1);
  click("signalsSetUp");
  click("nmtSend");
  const auto* table = window->findChild<QTableWidget*>("signalsTable");
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const auto rows = signalRows(table);
    const auto weight = rows.find("Unrounded net weight");
    return weight != rows.end() && weight->second.value == "250";
  })) << window->statusText().toStdString();
  EXPECT_EQ(signalRows(table).at("Unrounded net weight").type, "REAL32");
  EXPECT_EQ(signalRows(table).at("Unrounded net weight").unit, "kg");
  EXPECT_EQ(window->findChild<QComboBox*>("plotSignal")->currentText().toStdString(),
            "node 1: Unrounded net weight");

  const auto settledMark = [&] { return labelText(*window, "settledMark"); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return settledMark() == "settled"; })) << settledMark();
  EXPECT_EQ(labelText(*window, "statMean"), "250.000");
  EXPECT_EQ(labelText(*window, "statDeviation"), "0.000");
  EXPECT_EQ(labelText(*window, "statDrift"), "0.000");
  sim->with([](rq730sim::Simulator& module) { module.setNoise(3); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return settledMark() == "not settled"; })) << settledMark();
  sim->with([](rq730sim::Simulator& module) { module.setNoise(0.1); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return settledMark() == "settled"; }, 10000)) << settledMark();

  // Steps of 100 and 200 kg, 300 ms each, without noise: the rows of the weight hold only those.
  window->signalBoard().setCsv(nullptr);
  csvText.str("");
  window->signalBoard().setCsv(&csv);
  rq730sim::LoadProfile steps;
  steps.shape = rq730sim::LoadProfile::Shape::steps;
  steps.stepsKg = {100, 200};
  steps.stepPeriod = std::chrono::milliseconds(300);
  sim->with([&](rq730sim::Simulator& module) { module.setProfile(steps); });
  std::set<double> values;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    std::istringstream lines(csvText.str());
    values.clear();
    for (std::string line; std::getline(lines, line);) {
      const std::string tag = ",1,Unrounded net weight,";
      if (const size_t at = line.find(tag); at != std::string::npos) {
        values.insert(std::stod(line.substr(at + tag.size())));
      }
    }
    // The first rows may still carry the weight of before.
    values.erase(250.0);
    return values.size() >= 2;
  }));
  EXPECT_EQ(values, (std::set<double>{100.0, 200.0}));
  window->findChild<QComboBox*>("plotWindow")->setCurrentIndex(0);  // 10 s
  ASSERT_TRUE(QTest::qWaitFor([&] { return labelText(*window, "statMinimum") == "100.000"; }));
  EXPECT_GE(std::stod(labelText(*window, "statMaximum")), 200.0);
  window->signalBoard().setCsv(nullptr);
}
