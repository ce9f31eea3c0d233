// The statistics tables: the grid operations with their checks, the binding to a table widget
// with its row colours, and what the master writes into attached tables.
#include <QGuiApplication>
#include <QPalette>
#include <QTableWidget>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <utility>

#include "CANopenErrors.h"
#include "CANopenStatistics.h"
#include "CANopenStatisticsGrid.h"
#include "CANopenStatisticsView.h"
#include "fake_node.h"
#include "master_fixture.h"

namespace {

using Column = std::vector<std::string>;

// Reads one column top to bottom through Text, so comparisons cover every row the grid has, empty
// cells included.
Column columnOf(const TStatisticsGrid& table, int column) {
  Column out;
  for (int row = 0; row < table.RowCount(); ++row) out.push_back(table.Text(row, column));
  return out;
}

// The 21 values of a node's new or re-added column.
Column freshColumn(const std::string& id) {
  // Every cell starts as an empty string. Only id, NMT state and EMCY error code get values; the
  // other 18 rows stay "".
  Column out(statistics::kNodeRows);
  out[st2Id] = id;
  out[st2NmtState] = "preoperational";
  out[st2EmcyErrorCode] = "0";
  return out;
}

// Snapshot of an ECANopenException that can be compared and printed. Case tables can then state
// id, code and full message, and gtest can show both sides of a mismatch.
struct Raised {
  unsigned id;
  unsigned code;
  std::string message;
  // The defaulted == compares all three fields, so the full message text must match as well.
  bool operator==(const Raised&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Raised& r) {
  // Prints the code in hex, then switches the stream back to decimal so that later output on the
  // same stream is unaffected.
  return out << "{" << r.id << ", " << std::hex << r.code << std::dec << ", " << r.message << "}";
}

// Returns what call raised as ECANopenException, or nullopt when it returned normally. Exceptions
// of other types are not caught here and reach the test framework unchanged.
std::optional<Raised> raisedBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const ECANopenException& e) {
    return Raised{e.Id(), e.Code(), e.what()};
  }
  return std::nullopt;
}

// Each test starts from a node table built by InitStatistics2: 21 rows with the caption column
// only, and no node columns.
class NodeTableTest : public ::testing::Test {
 protected:
  NodeTableTest() { statistics::InitStatistics2(&table); }
  TStatisticsGrid table;
};

}  // namespace

// Adding node 5 appends column 1, 80 wide, beside the 150-wide caption column, and fills it as
// freshColumn shows. Captions are spot-checked through their row constants; st2TxPdo1Count + 3 is
// the fourth transmit PDO row, hence "TxPDO4 count".
TEST_F(NodeTableTest, NewNodeGetsAFreshColumnAfterTheCaptions) {
  EXPECT_EQ(table.RowCount(), 21);
  EXPECT_EQ(table.ColumnCount(), 1);
  statistics::AddStatisticsNode(&table, 5);
  ASSERT_EQ(table.ColumnCount(), 2);
  EXPECT_EQ(table.ColumnWidth(0), 150);
  EXPECT_EQ(table.ColumnWidth(1), 80);
  EXPECT_EQ(columnOf(table, 1), freshColumn("5"));
  const Column captions = columnOf(table, 0);
  EXPECT_EQ(captions[st2Id], "id");
  EXPECT_EQ(captions[st2SdoDownloadCount], "SDO download count");
  EXPECT_EQ(captions[st2TxPdo1Count + 3], "TxPDO4 count");
  EXPECT_EQ(captions[st2RxPdo1Count], "RxPDO1 count");
  EXPECT_EQ(captions[st2HeartbeatNmtState], "HEARTBEAT nmt state");
  EXPECT_EQ(captions[st2NodeguardGuardTime], "NODEGUARD guardtime [ms]");
  EXPECT_EQ(captions[st2EmcyErrorCode], "EMCY error code");
}

// Two nodes get several cells filled. Adding node 5 again resets only its own column to the fresh
// values in the same place. The column count stays 3, and node 7's column is unchanged.
TEST_F(NodeTableTest, ReAddingANodeResetsItsColumnInPlaceOnly) {
  statistics::AddStatisticsNode(&table, 5);
  statistics::AddStatisticsNode(&table, 7);
  for (const int node : {5, 7}) {
    statistics::SetStatistics2(&table, node, st2Name, "RQ 730");
    statistics::SetStatistics2(&table, node, st2NmtState, "operational");
    statistics::SetStatistics2(&table, node, st2SdoUploadCount, "12");
    statistics::SetStatistics2(&table, node, st2EmcyErrorCode, "129");
  }
  const Column seven = columnOf(table, 2);
  statistics::AddStatisticsNode(&table, 5);
  ASSERT_EQ(table.ColumnCount(), 3);
  EXPECT_EQ(columnOf(table, 1), freshColumn("5"));
  EXPECT_EQ(columnOf(table, 2), seven);
}

// Columns follow the order in which nodes were added (12, 2, 120 and 1 in columns 1 to 4) and are
// not sorted. Lookup compares the whole decimal id, so writing to node 2 misses the columns of 12
// and 120. Writing to 12 leaves the column of node 1 empty.
TEST_F(NodeTableTest, ColumnsKeepTheirOrderAndAreFoundByTheWholeDecimalId) {
  for (const int node : {12, 2, 120, 1}) statistics::AddStatisticsNode(&table, node);
  statistics::SetStatistics2(&table, 2, st2Name, "two");
  statistics::SetStatistics2(&table, 12, st2Name, "twelve");
  EXPECT_EQ(table.Text(st2Id, 1), "12");
  EXPECT_EQ(table.Text(st2Id, 4), "1");
  EXPECT_EQ(table.Text(st2Name, 1), "twelve");
  EXPECT_EQ(table.Text(st2Name, 2), "two");
  EXPECT_EQ(table.Text(st2Name, 3), "");
  EXPECT_EQ(table.Text(st2Name, 4), "");
  EXPECT_EQ(statistics::GetStatistics2(&table, 120, st2NmtState), "preoperational");
}

// Node 0 addresses every node column: with none, it writes nothing and adds nothing, and with
// nodes 3 and 4 it writes both. A write to an id without a column is ignored without raising,
// leaves all columns as they were, and reads back as "".
TEST_F(NodeTableTest, NodeZeroWritesEveryColumnAndAnUnknownNodeNothing) {
  statistics::SetStatistics2(&table, 0, st2NmtState, "operational");  // no column: nothing
  EXPECT_EQ(table.ColumnCount(), 1);

  statistics::AddStatisticsNode(&table, 3);
  statistics::AddStatisticsNode(&table, 4);
  statistics::SetStatistics2(&table, 0, st2NmtState, "operational");
  EXPECT_EQ(table.Text(st2NmtState, 1), "operational");
  EXPECT_EQ(table.Text(st2NmtState, 2), "operational");

  const Column three = columnOf(table, 1);
  const Column four = columnOf(table, 2);
  statistics::SetStatistics2(&table, 9, st2SdoUploadCount, "5");
  EXPECT_EQ(table.ColumnCount(), 3);
  EXPECT_EQ(columnOf(table, 1), three);
  EXPECT_EQ(columnOf(table, 2), four);
  EXPECT_EQ(statistics::GetStatistics2(&table, 9, st2SdoUploadCount), "");
}

// Clearing empties every cell of a node's column except the id, so later writes by that id still
// find the column. Clearing node 0 does this for every column, and each keeps its own id.
TEST_F(NodeTableTest, ClearingKeepsTheIdSoTheColumnStaysTheNodes) {
  for (const int node : {3, 4, 6}) {
    statistics::AddStatisticsNode(&table, node);
    statistics::SetStatistics2(&table, node, st2Name, "RQ 730");
  }
  // Expected state after a clear: all cells empty except the id, which the loop below sets for
  // each column in turn.
  Column cleared(statistics::kNodeRows);
  cleared[st2Id] = "4";

  statistics::ClearStatisticsNode(&table, 4);
  EXPECT_EQ(columnOf(table, 2), cleared);
  EXPECT_EQ(table.Text(st2Name, 1), "RQ 730");
  statistics::SetStatistics2(&table, 4, st2NmtState, "reset node");
  EXPECT_EQ(table.Text(st2NmtState, 2), "reset node");

  statistics::ClearStatisticsNode(&table, 0);
  // Columns 1 to 3 hold nodes 3, 4 and 6, in the order they were added.
  for (const auto& [column, id] : {std::pair{1, "3"}, {2, "4"}, {3, "6"}}) {
    cleared[st2Id] = id;
    EXPECT_EQ(columnOf(table, column), cleared) << "column " << column;
  }
}

// Each call is out of range and raises the given id, code and message, and none of them changes
// the table. Add and get accept nodes 1..127 (A012), set and clear accept 0..127 (A011), and rows
// must be 0..20 (A015). Node 300 comes back as 44, the low eight bits of 300 (300 - 256).
TEST_F(NodeTableTest, RangeChecksRaiseWithTheNodeAndLeaveTheTableUnchanged) {
  statistics::AddStatisticsNode(&table, 5);
  // Common start of the message form that names a node; when the reported id is 0, the message has
  // no node part.
  const std::string withNode = "CANopen exception (node id : ";
  struct Case {
    const char* name;
    std::function<void(TStatisticsGrid*)> call;
    Raised raised;
  };
  const std::vector<Case> cases = {
      {"add node 0",
       [](TStatisticsGrid* t) { statistics::AddStatisticsNode(t, 0); },
       {0, 0xA012, "CANopen exception (code A012h). Node id is out of range 1..127."}},
      {"add node 128",
       [](TStatisticsGrid* t) { statistics::AddStatisticsNode(t, 128); },
       {128, 0xA012, withNode + "128 / code A012h). Node id is out of range 1..127."}},
      {"set row 21",
       [](TStatisticsGrid* t) { statistics::SetStatistics2(t, 5, 21, "x"); },
       {5, 0xA015, withNode + "5 / code A015h). Row index of statistic table is out of range."}},
      {"set row -1",
       [](TStatisticsGrid* t) { statistics::SetStatistics2(t, 0, -1, "x"); },
       {0, 0xA015,
        "CANopen exception (code A015h). Row index of statistic table is out of range."}},
      {"set node 200",
       [](TStatisticsGrid* t) { statistics::SetStatistics2(t, 200, 3, "x"); },
       {200, 0xA011, withNode + "200 / code A011h). Node id is out of range 0..127."}},
      {"set node 300",
       [](TStatisticsGrid* t) { statistics::SetStatistics2(t, 300, 3, "x"); },
       {44, 0xA011, withNode + "44 / code A011h). Node id is out of range 0..127."}},
      {"get node 0",
       [](TStatisticsGrid* t) { statistics::GetStatistics2(t, 0, 3); },
       {0, 0xA012, "CANopen exception (code A012h). Node id is out of range 1..127."}},
      {"get row 21",
       [](TStatisticsGrid* t) { statistics::GetStatistics2(t, 5, 21); },
       {5, 0xA015, withNode + "5 / code A015h). Row index of statistic table is out of range."}},
      {"clear node 200",
       [](TStatisticsGrid* t) { statistics::ClearStatisticsNode(t, 200); },
       {200, 0xA011, withNode + "200 / code A011h). Node id is out of range 0..127."}},
  };
  // Snapshot of node 5's column, to show afterwards that none of the failing calls wrote into it.
  const Column before = columnOf(table, 1);
  for (const Case& c : cases) {
    // A case that raises nothing yields nullopt, which fails the comparison with its expected
    // Raised and is labelled with the case name.
    EXPECT_EQ(raisedBy([&] { c.call(&table); }), c.raised) << c.name;
  }
  EXPECT_EQ(table.ColumnCount(), 2);
  EXPECT_EQ(columnOf(table, 1), before);
}

// Each range check at both ends: the last value inside passes, the first one outside raises.
TEST_F(NodeTableTest, RangeChecksAtTheirEnds) {
  using Call = std::function<void(TStatisticsGrid*)>;
  // Builders for the expected exception with an empty message, since the loop below blanks the
  // raised message before comparing.
  const auto a012 = [](unsigned id) { return Raised{id, 0xA012, ""}; };
  const auto a011 = [](unsigned id) { return Raised{id, 0xA011, ""}; };
  const auto a015 = [](unsigned id) { return Raised{id, 0xA015, ""}; };
  struct Case {
    const char* name;
    Call call;
    std::optional<Raised> raised;  // message not compared here
  };
  // Set and get on node 9, which has no column, pass the range checks and then write or find
  // nothing. The id -1 comes back as 255, its low eight bits, which lies outside 0..127.
  const std::vector<Case> cases = {
      {"add node 1", [](TStatisticsGrid* t) { statistics::AddStatisticsNode(t, 1); }, {}},
      {"add node 127", [](TStatisticsGrid* t) { statistics::AddStatisticsNode(t, 127); }, {}},
      {"add node 0", [](TStatisticsGrid* t) { statistics::AddStatisticsNode(t, 0); }, a012(0)},
      {"add node 128", [](TStatisticsGrid* t) { statistics::AddStatisticsNode(t, 128); },
       a012(128)},
      {"set node 0", [](TStatisticsGrid* t) { statistics::SetStatistics2(t, 0, 3, "x"); }, {}},
      {"set node 127", [](TStatisticsGrid* t) { statistics::SetStatistics2(t, 127, 3, "x"); }, {}},
      {"set node -1", [](TStatisticsGrid* t) { statistics::SetStatistics2(t, -1, 3, "x"); },
       a011(255)},
      {"set node 128", [](TStatisticsGrid* t) { statistics::SetStatistics2(t, 128, 3, "x"); },
       a011(128)},
      {"set row 0", [](TStatisticsGrid* t) { statistics::SetStatistics2(t, 9, 0, "x"); }, {}},
      {"set row 20", [](TStatisticsGrid* t) { statistics::SetStatistics2(t, 9, 20, "x"); }, {}},
      {"set row 21", [](TStatisticsGrid* t) { statistics::SetStatistics2(t, 9, 21, "x"); },
       a015(9)},
      {"get node 1", [](TStatisticsGrid* t) { statistics::GetStatistics2(t, 1, 3); }, {}},
      {"get node 127", [](TStatisticsGrid* t) { statistics::GetStatistics2(t, 127, 3); }, {}},
      {"get node 128", [](TStatisticsGrid* t) { statistics::GetStatistics2(t, 128, 3); },
       a012(128)},
      {"get row 0", [](TStatisticsGrid* t) { statistics::GetStatistics2(t, 9, 0); }, {}},
      {"get row 20", [](TStatisticsGrid* t) { statistics::GetStatistics2(t, 9, 20); }, {}},
      {"get row -1", [](TStatisticsGrid* t) { statistics::GetStatistics2(t, 9, -1); }, a015(9)},
      {"clear node 0", [](TStatisticsGrid* t) { statistics::ClearStatisticsNode(t, 0); }, {}},
      {"clear node 127", [](TStatisticsGrid* t) { statistics::ClearStatisticsNode(t, 127); }, {}},
      {"clear node -1", [](TStatisticsGrid* t) { statistics::ClearStatisticsNode(t, -1); },
       a011(255)},
      {"clear node 128", [](TStatisticsGrid* t) { statistics::ClearStatisticsNode(t, 128); },
       a011(128)},
  };
  for (const Case& c : cases) {
    std::optional<Raised> raised = raisedBy([&] { c.call(&table); });
    // Blanking the message leaves only id and code to compare; the full texts are covered by the
    // previous test.
    if (raised) raised->message.clear();
    EXPECT_EQ(raised, c.raised) << c.name;
  }
  // Nodes 1 and 127 got their columns.
  EXPECT_EQ(table.ColumnCount(), 3);
  // Only the two passing adds, nodes 1 and 127, created columns, in that order.
  EXPECT_EQ(table.Text(st2Id, 1), "1");
  EXPECT_EQ(table.Text(st2Id, 2), "127");
}

// Counting a cell: empty counts as 0, anything that is not a whole decimal 64-bit number fails
// with the conversion error, and the largest value stays.
TEST(CounterCellTest, CountsDecimalTextOnly) {
  // Cell text before and after one count. "" and "0" both give "1", and negatives count up (-5 to
  // -4). At 9223372036854775807, the largest 64-bit signed value, the text stays as it is instead
  // of wrapping.
  const std::vector<std::pair<std::string, std::string>> counted = {
      {"", "1"},
      {"0", "1"},
      {"2", "3"},
      {"-5", "-4"},
      {"9223372036854775807", "9223372036854775807"}};
  for (const auto& [before, after] : counted) {
    EXPECT_EQ(statistics::CountedText(before), after) << before;
  }
  // Trailing characters ("12x", and "0x10" after its leading 0), no digits at all ("x") and one
  // past the 64-bit maximum each throw std::invalid_argument.
  for (const std::string bad : {"12x", "x", "0x10", "9223372036854775808"}) {
    EXPECT_THROW(statistics::CountedText(bad), std::invalid_argument) << bad;
  }
}

// The network table has five captioned rows and one value column, 200 wide, which starts empty.
// Rows 5 and -1 raise A015 with id 0, so the message has no node part.
TEST(NetworkTableTest, HasFiveRowsAndRaisesWithoutNodeForOtherRows) {
  TStatisticsGrid table;
  statistics::InitStatistics1(&table);
  ASSERT_EQ(table.RowCount(), 5);
  ASSERT_EQ(table.ColumnCount(), 2);
  EXPECT_EQ(table.ColumnWidth(0), 150);
  EXPECT_EQ(table.ColumnWidth(1), 200);
  EXPECT_EQ(columnOf(table, 0), (Column{"hardware", "bitrate", "extended id", "SYNC time [ms]",
                                        "TIMESTAMP time [ms]"}));
  EXPECT_EQ(columnOf(table, 1), Column(5));
  statistics::SetStatistics1(&table, st1TimestampTime, "1000");
  EXPECT_EQ(table.Text(st1TimestampTime, 1), "1000");
  const Raised outOfRange{0, 0xA015,
                          "CANopen exception (code A015h). Row index of statistic table is out "
                          "of range."};
  for (const int row : {5, -1}) {
    EXPECT_EQ(raisedBy([&] { statistics::SetStatistics1(&table, row, "x"); }), outOfRange) << row;
  }
}

// A grid that neither Init call has built has no rows or columns. Each operation that needs it
// raises A010 with the given id, except clearing node 0, which has nothing to clear and raises
// nothing. The grid stays 0 by 0 throughout.
TEST(StatisticsTablesTest, AnAttachedTableThatWasNeverBuiltIsEmpty) {
  TStatisticsGrid table;
  // Expected exception for an id; id 0 takes the message form without a node part, as everywhere
  // else.
  const auto empty = [](unsigned id) {
    return Raised{id, 0xA010,
                  id == 0 ? "CANopen exception (code A010h). Statistic table is empty."
                          : "CANopen exception (node id : " + std::to_string(id) +
                                " / code A010h). Statistic table is empty."};
  };
  EXPECT_EQ(raisedBy([&] { statistics::SetStatistics2(&table, 5, 3, "1"); }), empty(5));
  EXPECT_EQ(raisedBy([&] { statistics::GetStatistics2(&table, 5, 3); }), empty(5));
  EXPECT_EQ(raisedBy([&] { statistics::SetStatistics1(&table, 0, "x"); }), empty(0));
  EXPECT_EQ(raisedBy([&] { statistics::AddStatisticsNode(&table, 5); }), empty(5));
  EXPECT_EQ(raisedBy([&] { statistics::ClearStatisticsNode(&table, 5); }), empty(5));
  EXPECT_EQ(raisedBy([&] { statistics::ClearStatisticsNode(&table, 0); }), std::nullopt);
  EXPECT_EQ(table.RowCount(), 0);
  EXPECT_EQ(table.ColumnCount(), 0);
}

// A null table skips every check. Out-of-range nodes and rows raise nothing, and GetStatistics2
// returns an empty string.
TEST(StatisticsTablesTest, WithoutATableNothingIsCheckedOrWritten) {
  EXPECT_NO_THROW({
    statistics::InitStatistics1(nullptr);
    statistics::SetStatistics1(nullptr, 99, "x");
    statistics::InitStatistics2(nullptr);
    statistics::AddStatisticsNode(nullptr, 0);
    statistics::AddStatisticsNode(nullptr, 500);
    statistics::SetStatistics2(nullptr, 200, -3, "x");
    statistics::ClearStatisticsNode(nullptr, -1);
    EXPECT_EQ(statistics::GetStatistics2(nullptr, 0, 99), "");
  });
}

// Once the grid is built, TStatisticsView mirrors it into a QTableWidget. The widget gets the same
// size, column widths and texts, and cells that cannot be edited. Even rows get the palette's
// ToolTipBase colour and odd rows white.
TEST(StatisticsViewTest, MirrorsTheGridWithAlternatingRowColours) {
  QTableWidget widget;
  widget.setRowCount(2);  // what the owner put there stays until the grid is built
  widget.setColumnCount(1);
  widget.setItem(0, 0, new QTableWidgetItem("owner"));
  TStatisticsView view(&widget);
  TStatisticsGrid table;
  // Attaching the view to a grid that has not been built leaves the widget's own item in place;
  // only the Init call below replaces the widget's contents.
  table.SetObserver(&view);
  ASSERT_NE(widget.item(0, 0), nullptr);
  EXPECT_EQ(widget.item(0, 0)->text(), "owner");

  statistics::InitStatistics2(&table);
  statistics::AddStatisticsNode(&table, 5);
  statistics::SetStatistics2(&table, 5, st2Name, "RQ 730");
  ASSERT_EQ(widget.rowCount(), 21);
  ASSERT_EQ(widget.columnCount(), 2);
  EXPECT_EQ(widget.columnWidth(0), 150);
  EXPECT_EQ(widget.columnWidth(1), 80);
  for (int row = 0; row < 21; ++row) {
    for (int column = 0; column < 2; ++column) {
      ASSERT_NE(widget.item(row, column), nullptr);
      EXPECT_EQ(widget.item(row, column)->text().toStdString(), table.Text(row, column));
    }
  }
  const QColor information = QGuiApplication::palette().color(QPalette::ToolTipBase);
  // If the platform palette's ToolTipBase were white, the colour checks could not tell even rows
  // from odd ones, so the test stops here with that message.
  ASSERT_NE(information, QColor(Qt::white)) << "the platform's colours cannot tell the rows apart";
  for (const auto& [row, colour] :
       {std::pair{0, information}, {1, QColor(Qt::white)}, {2, information}}) {
    for (int column = 0; column < 2; ++column) {
      EXPECT_EQ(widget.item(row, column)->background().color(), colour)
          << "row " << row << " column " << column;
    }
  }
  // Mirrored cells lack ItemIsEditable, so the values shown cannot be edited in the widget.
  EXPECT_FALSE(widget.item(1, 1)->flags() & Qt::ItemIsEditable);
}

// The master with both tables attached to widgets of the test.
class MasterStatisticsTest : public MasterTest {
 protected:
  // Both widgets are attached before the network starts, so the first start builds the tables in
  // them.
  void SetUp() override {
    MasterTest::SetUp();
    master->SetStatistics1(network.get());
    master->SetStatistics2(nodes.get());
  }

  // Text of a widget cell; "<none>" when the cell does not exist.
  static std::string cell(const QTableWidget* widget, int row, int column) {
    const QTableWidgetItem* item = widget != nullptr ? widget->item(row, column) : nullptr;
    return item != nullptr ? item->text().toStdString() : "<none>";
  }
  // Column 1 is the first node column, the one that bootNode gives the first node booted.
  std::string node(int row, int column = 1) const { return cell(nodes.get(), row, column); }

  // Lets the driver report callbacks inside its loop and waits until the master dispatched them.
  void driverReports(std::function<void(const fake_driver::Callbacks&)> report,
                     const std::function<bool()>& done) {
    // The hook calls report from inside the next driver loop. qWaitFor then runs the event loop
    // until done holds, and the assertion fails if its timeout passes first.
    fake_driver::onNextLoop([report] { report(fake_driver::callbacks()); });
    ASSERT_TRUE(QTest::qWaitFor(done));
  }

  // Boots a node through the driver and waits for exactly one OnBOOT. The handler is then
  // detached, because it captures the local counter by reference.
  void bootNode(uint8_t id) {
    int booted = 0;
    master->OnBOOT = [&](TCANopenMaster*, uint8_t&) { ++booted; };
    driverReports([id](const fake_driver::Callbacks& cb) { cb.boot(id); },
                  [&] { return booted == 1; });
    master->OnBOOT = nullptr;
  }

  // The fixture owns the widgets, so a test can delete one with reset() while the master is still
  // attached to it.
  std::unique_ptr<QTableWidget> network = std::make_unique<QTableWidget>();
  std::unique_ptr<QTableWidget> nodes = std::make_unique<QTableWidget>();
};

// After the start, the network table shows the interface, 500000 bit/s and "no" for base
// identifiers, and the node table has its 21 rows with the caption column only. SYNCon and
// TIMESTAMPon write their periods, and SYNCoff empties only its own cell. Row 1 keeps the odd-row
// white.
TEST_F(MasterStatisticsTest, ResetFillsTheNetworkRowsAndServicesTheirPeriods) {
  master->SetExtendedId(false);
  StartNetwork();
  ASSERT_EQ(network->rowCount(), 5);
  EXPECT_EQ(cell(network.get(), st1Hardware, 0), "hardware");
  EXPECT_EQ(cell(network.get(), st1Hardware, 1), "PEAK PCAN_USB");
  EXPECT_EQ(cell(network.get(), st1Bitrate, 1), "500000");
  EXPECT_EQ(cell(network.get(), st1ExtendedId, 1), "no");
  EXPECT_EQ(nodes->rowCount(), 21);
  EXPECT_EQ(nodes->columnCount(), 1);

  master->SYNCon(100);
  master->TIMESTAMPon(1000);
  EXPECT_EQ(cell(network.get(), st1SyncTime, 1), "100");
  EXPECT_EQ(cell(network.get(), st1TimestampTime, 1), "1000");
  master->SYNCoff();
  EXPECT_EQ(cell(network.get(), st1SyncTime, 1), "");
  EXPECT_EQ(cell(network.get(), st1TimestampTime, 1), "1000");
  EXPECT_EQ(cell(network.get(), st1SyncTime, 0), "SYNC time [ms]");
  EXPECT_EQ(network->item(st1SyncTime, 1)->background().color(), QColor(Qt::white));
}

// For each hardware choice, only the matching driver code answers kcoInit; all others get 0x1001.
// The table then shows that interface's name. For the two search cases, both the last kcoInit code
// and the name shown follow whichever code answered.
TEST_F(MasterStatisticsTest, ResetShowsTheInterfaceItInitialisedByName) {
  struct Case {
    TCANopenHardware hardware;
    uint32_t code;  // the driver hardware code that answers, and that kcoInit gets last
    const char* name;
  };
  const std::vector<Case> cases = {
      {haVector_virtual_channel1, 1, "VECTOR virtual channel 1"},
      {haVector_virtual_channel2, 2, "VECTOR virtual channel 2"},
      {haVector_CANcardX1_channel1, 3, "VECTOR CANcardX 1 channel 1"},
      {haVector_CANcardX1_channel2, 4, "VECTOR CANcardX 1 channel 2"},
      {haVector_CANcardX2_channel1, 5, "VECTOR CANcardX 2 channel 1"},
      {haVector_CANcardX2_channel2, 6, "VECTOR CANcardX 2 channel 2"},
      {haVector_CANPari1_channel1, 7, "VECTOR CANpari 1 channel 1"},
      {haPeak_CAN_USB, 8, "PEAK PCAN_USB"},
      {haTovald_CAN_USB, 9, "TOVALD CAN"},
      // The search shows the interface that it found.
      {haAutoSearch, 9, "TOVALD CAN"},
      {haAutoSearch, 5, "VECTOR CANcardX 2 channel 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Codes 1 to 9 are set again for every case, so a previous case's answering code leaves
    // nothing behind.
    for (uint8_t code = 1; code <= 9; ++code) {
      fake_driver::setInitResult(code, code == c.code ? KCO_INIT_OK : 0x1001);
    }
    master->SetHardware(c.hardware);
    // Clearing the log just before Reset makes callsOf see only this Reset's kcoInit calls.
    fake_driver::clearCalls();
    master->Reset();
    const auto inits = fake_driver::callsOf("kcoInit");
    ASSERT_FALSE(inits.empty());
    EXPECT_EQ(inits.back().args[0], c.code);
    EXPECT_EQ(cell(network.get(), st1Hardware, 1), c.name);
  }
}

// Each bit-rate setting reaches kcoInit in bits per second, after hardware code 8, with the
// identifier format as 1 or 0. The network table shows the same number and "yes" or "no". The
// value 8, outside the enumeration, is passed on and shown as 0.
TEST_F(MasterStatisticsTest, ResetPassesAndShowsTheBitRateAndIdentifierFormat) {
  struct Case {
    TCANopenBitrate bitrate;
    bool extended;
    uint32_t bitsPerSecond;
  };
  const std::vector<Case> cases = {
      {br10kBit, false, 10000},
      {br20kBit, true, 20000},
      {br50kBit, false, 50000},
      {br100kBit, true, 100000},
      {br125kBit, false, 125000},
      {br250kBit, true, 250000},
      {br500kBit, false, 500000},
      {br1000kBit, true, 1000000},
      {static_cast<TCANopenBitrate>(8), false, 0},  // outside the enumeration
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bitsPerSecond) + (c.extended ? " extended" : " base"));
    master->SetBitrate(c.bitrate);
    master->SetExtendedId(c.extended);
    fake_driver::clearCalls();
    master->Reset();
    const auto inits = fake_driver::callsOf("kcoInit");
    ASSERT_EQ(inits.size(), 1U);
    EXPECT_EQ(inits[0].args, (std::vector<uint32_t>{8, c.bitsPerSecond, c.extended ? 1U : 0U}));
    EXPECT_EQ(cell(network.get(), st1Bitrate, 1), std::to_string(c.bitsPerSecond));
    EXPECT_EQ(cell(network.get(), st1ExtendedId, 1), c.extended ? "yes" : "no");
  }
}

// Booting node 5 adds column 1 with the device name that an SDO read fetched, so the upload count
// is 1. In the later batch, two RxPDO1 reports count 2 and one RxPDO3 report counts 1. TxPDO4
// counts 1, node 9 gets no column, and EMCY 0x81 shows as decimal 129.
TEST_F(MasterStatisticsTest, BootUpGivesAColumnWithTheDeviceNameAndPdosAreCounted) {
  StartNetwork();
  bootNode(5);
  ASSERT_EQ(nodes->columnCount(), 2);
  EXPECT_EQ(node(st2Id), "5");
  EXPECT_EQ(node(st2Name), "fake node");
  EXPECT_EQ(node(st2NmtState), "preoperational");
  EXPECT_EQ(node(st2SdoUploadCount), "1");  // the device name was read by SDO
  EXPECT_EQ(node(st2EmcyErrorCode), "0");

  int delivered = 0;
  master->OnPDOtx = [&](TCANopenMaster*, uint8_t&, uint8_t&) { ++delivered; };
  driverReports(
      [](const fake_driver::Callbacks& cb) {
        cb.pdoReceived(5, 1);
        cb.pdoTransmitted(5, 4);
        cb.pdoReceived(5, 1);
        cb.pdoReceived(5, 3);
        cb.pdoReceived(9, 1);  // a node without a column
        cb.emcy(5, 0x81);
      },
      [&] { return node(st2EmcyErrorCode) == "129" && node(st2RxPdo1Count + 2) == "1"; });
  EXPECT_EQ(node(st2RxPdo1Count), "2");
  // RxPDO2 was never reported, so its count stays empty rather than "0".
  EXPECT_EQ(node(st2RxPdo1Count + 1), "");
  EXPECT_EQ(node(st2TxPdo1Count + 3), "1");
  // Only the single transmit report reaches OnPDOtx; receive reports go to OnPDOrx, which has no
  // handler here.
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(nodes->columnCount(), 2);
  EXPECT_TRUE(reports.empty());
}

// The download count starts empty after the boot-up and reads "3" after three downloads, so an
// empty cell counts as 0. Installing receive PDO 2 writes "0" into its count row, one report makes
// it "1", and uninstalling empties the row again.
TEST_F(MasterStatisticsTest, TransfersCountFromAnEmptyCellAndFromZero) {
  StartNetwork();
  bootNode(5);
  ASSERT_EQ(node(st2SdoDownloadCount), "");
  uint8_t value = 1;
  for (int k = 0; k < 3; ++k) master->SDOdownload(5, {0x2000, 0, KCO_TYPE_U8, &value});
  EXPECT_EQ(node(st2SdoDownloadCount), "3");

  FakeNode pdoObjects;  // the node's transmit PDO 2 objects, for the installation's steps
  for (const uint8_t sub : {1, 2, 3, 5}) pdoObjects.set(0x1801, sub, 0);
  for (uint8_t sub = 0; sub <= 8; ++sub) pdoObjects.set(0x1A01, sub, 0);
  int16_t weight = 0;
  TPdoMappingParam mapping{};
  mapping[0] = {0x2100, 0, 2, &weight};
  master->RxPDOinstall(5, 2, mapping, {255, 0, 0}, true);
  EXPECT_EQ(node(st2RxPdo1Count + 1), "0");
  driverReports([](const fake_driver::Callbacks& cb) { cb.pdoReceived(5, 2); },
                [&] { return node(st2RxPdo1Count + 1) == "1"; });
  master->RxPDOuninstall(5, 2, false);
  EXPECT_EQ(node(st2RxPdo1Count + 1), "");
}

// A failed device-name read, refused by the driver or aborted by the node, writes
// "no device name" into the node's name cell; the boot-up is still delivered.
TEST_F(MasterStatisticsTest, BootUpWhoseNameReadFailsShowsNoDeviceName) {
  struct Case {
    const char* name;
    std::function<void()> failRead;
  };
  const std::vector<Case> cases = {
      {"refused", [] { fake_driver::setResult("kcoSDO", 0x3201); }},
      {"aborted",
       [] {
         // Every transfer that the fake node serves returns 0x3301, not a success, so the name
         // read is aborted rather than refused.
         fake_driver::setSdoServer([](uint8_t, uint16_t, uint8_t, uint16_t, uint16_t,
                                      void*) -> uint16_t { return 0x3301; });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting the driver drops the previous case's failure, so each case starts from default
    // results before installing its own.
    fake_driver::reset();
    c.failRead();
    StartNetwork();
    bootNode(5);
    ASSERT_EQ(nodes->columnCount(), 2);
    EXPECT_EQ(node(st2Name), "no device name");
    EXPECT_TRUE(reports.empty());
  }
}

// A statistics step of an SDO dispatch that raises ends the transfer with that exception: the
// lock is released and the done flag cleared, the owner's event is not fired and the
// completion code (here an abort) is not looked at.
TEST_F(MasterStatisticsTest, SdoTransferWhoseCountingRaisesEndsWithThatException) {
  struct Case {
    const char* name;
    bool built;  // Reset has built the tables
    uint8_t id;
    Raised raised;
  };
  // A grid that was never built raises A010 with the node; nodes 0 and 128 fail the 1..127 check
  // with A012 on a built grid.
  const std::vector<Case> cases = {
      {"table never built",
       false,
       5,
       {5, 0xA010, "CANopen exception (node id : 5 / code A010h). Statistic table is empty."}},
      {"node 0",
       true,
       0,
       {0, 0xA012, "CANopen exception (code A012h). Node id is out of range 1..127."}},
      {"node 128",
       true,
       128,
       {128, 0xA012,
        "CANopen exception (node id : 128 / code A012h). Node id is out of range 1..127."}},
  };
  // The same probe as in the SDO tests: takes and releases the lock from another thread and
  // reports whether that worked.
  const auto lockIsFree = [] {
    return std::async(std::launch::async,
                      [] {
                        const bool taken = CANopenLock().try_lock();
                        if (taken) CANopenLock().unlock();
                        return taken;
                      })
        .get();
  };
  int events = 0;
  master->OnSDOupload = [&](TCANopenMaster*, uint8_t&, uint16_t&) { ++events; };
  master->OnSDOdownload = [&](TCANopenMaster*, uint8_t&, uint16_t&) { ++events; };
  for (const bool upload : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (upload ? " upload" : " download"));
      // Every transfer aborts with 0x3301; the expected exceptions show that the counting error
      // replaces that abort.
      fake_driver::setSdoServer(
          [](uint8_t, uint16_t, uint8_t, uint16_t, uint16_t, void*) -> uint16_t { return 0x3301; });
      if (c.built) {
        StartNetwork();
      } else {
        // A new master that started the network without tables, so its grids were never built.
        master = std::make_unique<TCANopenMaster>();
        master->OnSDOupload = [&](TCANopenMaster*, uint8_t&, uint16_t&) { ++events; };
        master->OnSDOdownload = [&](TCANopenMaster*, uint8_t&, uint16_t&) { ++events; };
        StartNetwork();
        // Attaching the table only after the network started leaves the grid unbuilt, which gives
        // the A010 case.
        master->SetStatistics2(nodes.get());
      }
      uint8_t value = 0;
      const TSdoMappingParam mapping{0x2003, 0, KCO_TYPE_U8, &value};
      EXPECT_EQ(raisedBy([&] {
                  if (upload) {
                    master->SDOupload(c.id, mapping);
                  } else {
                    master->SDOdownload(c.id, mapping);
                  }
                }),
                c.raised);
      // events accumulates over all six runs, so 0 here means no run fired either event.
      EXPECT_EQ(events, 0);
      EXPECT_TRUE(lockIsFree());
      EXPECT_FALSE(CANopenCallbacks().SDOuploadDone.done);
      EXPECT_FALSE(CANopenCallbacks().SDOdownloadDone.done);
    }
  }
}

// NMT writes its state text into the named node's column, and node 0 writes every column.
// Resetting communication of node 4 empties that column except the id and the new state, and node
// 3 is untouched. The next boot-up of node 4 refills the same column instead of adding one.
TEST_F(MasterStatisticsTest, NmtCommandsWriteTheirTextsAndResetsEmptyTheColumn) {
  StartNetwork();
  bootNode(3);
  bootNode(4);
  master->NMT(3, KCO_NMT_START);
  EXPECT_EQ(node(st2NmtState, 1), "operational");
  EXPECT_EQ(node(st2NmtState, 2), "preoperational");
  master->NMT(0, KCO_NMT_STOP);
  EXPECT_EQ(node(st2NmtState, 1), "stopped");
  EXPECT_EQ(node(st2NmtState, 2), "stopped");
  master->NMT(4, KCO_NMT_RESET_COMMUNICATION);
  EXPECT_EQ(node(st2Id, 2), "4");
  EXPECT_EQ(node(st2Name, 2), "");
  EXPECT_EQ(node(st2SdoUploadCount, 2), "");
  EXPECT_EQ(node(st2EmcyErrorCode, 2), "");
  EXPECT_EQ(node(st2NmtState, 2), "reset communication");
  EXPECT_EQ(node(st2Name, 1), "fake node");
  bootNode(4);  // the following boot-up fills the same column again
  EXPECT_EQ(nodes->columnCount(), 3);
  EXPECT_EQ(node(st2Name, 2), "fake node");
}

// Each NMT command writes its text, and the two resets also empty the name and EMCY cells. The
// node boots again before every case, so each case starts from a filled column.
TEST_F(MasterStatisticsTest, EveryNmtCommandShowsItsTextAndTheResetsEmptyTheColumn) {
  StartNetwork();
  struct Case {
    uint16_t state;
    const char* text;
    bool emptiesColumn;
  };
  const std::vector<Case> cases = {
      {KCO_NMT_START, "operational", false},
      {KCO_NMT_STOP, "stopped", false},
      {KCO_NMT_PREOPERATIONAL, "preoperational", false},
      {KCO_NMT_RESET_NODE, "reset node", true},
      {KCO_NMT_RESET_COMMUNICATION, "reset communication", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bootNode(5);
    master->NMT(5, c.state);
    EXPECT_EQ(node(st2NmtState), c.text);
    EXPECT_EQ(node(st2Id), "5");
    EXPECT_EQ(node(st2Name), c.emptiesColumn ? "" : "fake node");
    EXPECT_EQ(node(st2EmcyErrorCode), c.emptiesColumn ? "" : "0");
  }
  master->NMT(5, 0x2005);  // a command without a text writes nothing
  EXPECT_EQ(node(st2NmtState), "reset communication");
}

// Reset after use rebuilds both tables: the node table is back to the caption column alone, the
// SYNC and TIMESTAMP periods are empty, and the hardware cell is written again.
TEST_F(MasterStatisticsTest, EveryResetRebuildsBothTablesEmpty) {
  StartNetwork();
  bootNode(5);
  master->SYNCon(100);
  master->TIMESTAMPon(5000);
  master->Reset();
  EXPECT_EQ(nodes->columnCount(), 1);
  EXPECT_EQ(nodes->rowCount(), 21);
  EXPECT_EQ(cell(network.get(), st1SyncTime, 1), "");
  EXPECT_EQ(cell(network.get(), st1TimestampTime, 1), "");
  EXPECT_EQ(cell(network.get(), st1Hardware, 1), "PEAK PCAN_USB");
}

// Each guarding or heartbeat report writes its state and NMT state texts into the node's rows. A
// code without a text leaves its cell as it was, so the expected text for such a code is the one
// the case before it wrote; the order of the cases matters.
TEST_F(MasterStatisticsTest, GuardingAndHeartbeatReportsShowTheirStateTexts) {
  StartNetwork();
  bootNode(5);
  int delivered = 0;
  master->OnNODEGUARD = [&](TCANopenMaster*, uint8_t&, uint16_t&, uint16_t&) { ++delivered; };
  master->OnHEARTBEAT = [&](TCANopenMaster*, uint8_t&, uint16_t&, uint16_t&) { ++delivered; };
  struct Case {
    bool heartbeat;
    uint16_t state;
    uint16_t nmt;
    const char* stateText;
    const char* nmtText;
  };
  const std::vector<Case> cases = {
      {false, 0x5200, 0x5300, "not activated", "unknown yet"},
      {false, 0x5201, 0x5301, "activated", "operational"},
      {false, 0x5202, 0x5302, "response missed", "stopped"},
      {false, 0x5203, 0x5303, "life time elapsed", "preoperational"},
      {false, 0x5204, 0x5304, "toggle error", "reset node"},
      {false, 0x5205, 0x5305, "state changed", "reset communication"},
      {false, 0x5206, 0x5306, "state changed", "reset communication"},  // unknown: kept
      {true, 0x6200, 0x6300, "waiting first beat", "unknown yet"},
      {true, 0x6201, 0x6301, "running", "operational"},
      {true, 0x6202, 0x6302, "stopped", "stopped"},
      {true, 0x6201, 0x6303, "running", "preoperational"},
      {true, 0x6202, 0x6304, "stopped", "reset node"},
      {true, 0x6201, 0x6305, "running", "reset communication"},
      {true, 0x6203, 0x6306, "running", "reset communication"},  // unknown: kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + " " + std::to_string(c.nmt));
    // Each case waits for exactly one more delivery, so its report has been dispatched before its
    // cells are checked.
    const int before = delivered;
    driverReports(
        [c](const fake_driver::Callbacks& cb) {
          if (c.heartbeat) {
            cb.heartbeat(5, c.state, c.nmt);
          } else {
            cb.nodeguard(5, c.state, c.nmt);
          }
        },
        [&] { return delivered == before + 1; });
    const int stateRow = c.heartbeat ? st2HeartbeatState : st2NodeguardState;
    const int nmtRow = c.heartbeat ? st2HeartbeatNmtState : st2NodeguardNmtState;
    EXPECT_EQ(node(stateRow), c.stateText);
    EXPECT_EQ(node(nmtRow), c.nmtText);
  }
}

// PDO numbers 0, 5 and 255 in either direction change no cell, and neither do installing and
// uninstalling PDO 0 and 5, apart from the SDO counters. The heartbeat row is filled first so that
// a write past the count rows would show as a change.
TEST_F(MasterStatisticsTest, PdoNumbersOutsideOneToFourWriteNoCell) {
  StartNetwork();
  bootNode(5);
  master->HEARTBEATon(5, 1500);  // the row after the four RxPDO count rows
  // Snapshot of all 21 cells of node 5's column, read through the widget.
  const Column before = [this] {
    Column column;
    for (int row = 0; row < statistics::kNodeRows; ++row) column.push_back(node(row));
    return column;
  }();
  int delivered = 0;
  master->OnPDOrx = [&](TCANopenMaster*, uint8_t&, uint8_t&) { ++delivered; };
  master->OnPDOtx = [&](TCANopenMaster*, uint8_t&, uint8_t&) { ++delivered; };
  driverReports(
      [](const fake_driver::Callbacks& cb) {
        for (const uint8_t num : {0, 5, 255}) {
          cb.pdoReceived(5, num);
          cb.pdoTransmitted(5, num);
        }
      },
      [&] { return delivered == 6; });

  FakeNode pdoObjects;  // PDO 5 in both directions, and the empty PDO number 0
  // Indexes here are the base plus the number minus one: 0x1804 is PDO 5, and 0x17FF, one below
  // 0x1800, is PDO 0.
  for (const uint16_t communication : {0x1804, 0x1404, 0x17FF, 0x13FF}) {
    for (const uint8_t sub : {1, 2, 3, 5}) pdoObjects.set(communication, sub, 0);
  }
  for (const uint16_t mapping : {0x1A04, 0x1604, 0x19FF, 0x15FF}) {
    for (uint8_t sub = 0; sub <= 8; ++sub) pdoObjects.set(mapping, sub, 0);
  }
  int16_t value = 0;
  TPdoMappingParam mapping{};
  mapping[0] = {0x2100, 0, 2, &value};
  for (const uint8_t num : {0, 5}) {
    master->RxPDOinstall(5, num, mapping, {255, 0, 0}, true);
    master->TxPDOinstall(5, num, mapping, {255, 0, 0}, true);
    master->RxPDOuninstall(5, num, true);
    master->TxPDOuninstall(5, num, true);
  }
  for (int row = 0; row < statistics::kNodeRows; ++row) {
    // The installations' own transfers are counted.
    if (row == st2SdoUploadCount || row == st2SdoDownloadCount) continue;
    EXPECT_EQ(node(row), before[static_cast<size_t>(row)]) << "row " << row;
  }
  EXPECT_TRUE(reports.empty());
}

// A transmit report counts into the TxPDO2 row. Installing and uninstalling TxPDO 2 both empty
// that row, and counting then starts again from empty. The RxPDO2 row is never written.
TEST_F(MasterStatisticsTest, TxPdoInstallAndUninstallEmptyTheirCountRow) {
  StartNetwork();
  bootNode(5);
  FakeNode pdoObjects;  // the node's receive PDO 2 objects
  for (const uint8_t sub : {1, 2}) pdoObjects.set(0x1401, sub, 0);
  for (uint8_t sub = 0; sub <= 8; ++sub) pdoObjects.set(0x1601, sub, 0);
  int transmitted = 0;
  master->OnPDOtx = [&](TCANopenMaster*, uint8_t&, uint8_t&) { ++transmitted; };
  // Reports one transmit of PDO 2 by node 5 and waits for its event, so the count can be checked
  // right afterwards.
  const auto countOne = [&] {
    const int before = transmitted;
    driverReports([](const fake_driver::Callbacks& cb) { cb.pdoTransmitted(5, 2); },
                  [&] { return transmitted == before + 1; });
  };
  int16_t setpoint = 0;
  TPdoMappingParam mapping{};
  mapping[0] = {0x2300, 0, 2, &setpoint};

  countOne();
  EXPECT_EQ(node(st2TxPdo1Count + 1), "1");
  master->TxPDOinstall(5, 2, mapping, {254, 0, 0}, true);
  EXPECT_EQ(node(st2TxPdo1Count + 1), "");
  countOne();
  countOne();
  EXPECT_EQ(node(st2TxPdo1Count + 1), "2");
  master->TxPDOuninstall(5, 2, true);
  EXPECT_EQ(node(st2TxPdo1Count + 1), "");
  EXPECT_EQ(node(st2RxPdo1Count + 1), "");
  EXPECT_TRUE(reports.empty());
}

// Switching on writes the heartbeat time, the guard time and the life time factor, and the reports
// fill the state rows. Switching the heartbeat off empties its three rows. A refused NODEGUARDon
// empties all four guarding rows.
TEST_F(MasterStatisticsTest, HeartbeatAndGuardingRowsFollowSwitchesAndDispatch) {
  StartNetwork();
  bootNode(5);
  master->HEARTBEATon(5, 1500);
  master->NODEGUARDon(5, 100, 3);
  EXPECT_EQ(node(st2HeartbeatTime), "1500");
  EXPECT_EQ(node(st2NodeguardGuardTime), "100");
  EXPECT_EQ(node(st2NodeguardLifeTimeFactor), "3");
  driverReports(
      [](const fake_driver::Callbacks& cb) {
        cb.heartbeat(5, 0x6201, 0x6303);
        cb.nodeguard(5, 0x5202, 0x5301);
      },
      [&] { return node(st2HeartbeatState) != "" && node(st2NodeguardState) != ""; });
  EXPECT_EQ(node(st2HeartbeatState), "running");
  EXPECT_EQ(node(st2HeartbeatNmtState), "preoperational");
  EXPECT_EQ(node(st2NodeguardState), "response missed");
  EXPECT_EQ(node(st2NodeguardNmtState), "operational");

  master->HEARTBEAToff(5);
  for (const int row : {st2HeartbeatTime, st2HeartbeatState, st2HeartbeatNmtState}) {
    EXPECT_EQ(node(row), "") << row;
  }
  fake_driver::setResult("kcoNODEGUARD", 0x5105);
  EXPECT_THROW(master->NODEGUARDon(5, 200, 2), ECANopenException);
  for (const int row : {st2NodeguardGuardTime, st2NodeguardLifeTimeFactor, st2NodeguardState,
                        st2NodeguardNmtState}) {
    EXPECT_EQ(node(row), "") << row;
  }
}

// For each switch, an accepted start first fills its cells. The driver result is then set to
// success + 5, which counts as a refusal. A refused switch-on empties the switch's cells; a
// refused switch-off leaves them as they were.
TEST_F(MasterStatisticsTest, RefusedSwitchOnEmptiesItsCellsAndRefusedSwitchOffKeepsThem) {
  StartNetwork();
  bootNode(5);
  const auto networkRow = [this](int row) { return cell(network.get(), row, 1); };
  const auto nodeRow = [this](int row) { return node(row); };
  const std::vector<int> heartbeatRows = {st2HeartbeatTime, st2HeartbeatState,
                                          st2HeartbeatNmtState};
  const std::vector<int> guardingRows = {st2NodeguardGuardTime, st2NodeguardLifeTimeFactor,
                                         st2NodeguardState, st2NodeguardNmtState};
  const auto startHeartbeat = [this] {
    master->HEARTBEATon(5, 1500);
    driverReports([](const fake_driver::Callbacks& cb) { cb.heartbeat(5, 0x6201, 0x6303); },
                  [this] { return node(st2HeartbeatState) == "running"; });
  };
  const auto startGuarding = [this] {
    master->NODEGUARDon(5, 100, 3);
    driverReports([](const fake_driver::Callbacks& cb) { cb.nodeguard(5, 0x5201, 0x5301); },
                  [this] { return node(st2NodeguardState) == "activated"; });
  };
  const std::vector<int> syncRows = {st1SyncTime};
  const std::vector<int> timestampRows = {st1TimestampTime};
  const auto startSync = [this] { master->SYNCon(100); };
  const auto startTimestamp = [this] { master->TIMESTAMPon(5000); };
  struct Case {
    const char* name;
    const char* function;
    uint16_t success;
    std::function<void()> fill;     // accepted switch-on that fills the cells
    std::function<void()> refused;  // the request that the driver refuses
    std::function<std::string(int)> cellOf;
    std::vector<int> rows;
    bool emptied;
  };
  const std::vector<Case> cases = {
      {"HEARTBEATon", "kcoHEARTBEAT", KCO_HEARTBEAT_OK, startHeartbeat,
       [this] { master->HEARTBEATon(5, 40000); }, nodeRow, heartbeatRows, true},
      {"HEARTBEAToff", "kcoHEARTBEAT", KCO_HEARTBEAT_OK, startHeartbeat,
       [this] { master->HEARTBEAToff(5); }, nodeRow, heartbeatRows, false},
      {"NODEGUARDon", "kcoNODEGUARD", KCO_NODEGUARD_OK, startGuarding,
       [this] { master->NODEGUARDon(5, 200, 2); }, nodeRow, guardingRows, true},
      {"NODEGUARDoff", "kcoNODEGUARD", KCO_NODEGUARD_OK, startGuarding,
       [this] { master->NODEGUARDoff(5); }, nodeRow, guardingRows, false},
      {"SYNCon", "kcoSYNC", KCO_SYNC_OK, startSync, [this] { master->SYNCon(200); }, networkRow,
       syncRows, true},
      {"SYNCoff", "kcoSYNC", KCO_SYNC_OK, startSync, [this] { master->SYNCoff(); }, networkRow,
       syncRows, false},
      {"TIMESTAMPon", "kcoTIMESTAMP", KCO_TIMESTAMP_OK, startTimestamp,
       [this] { master->TIMESTAMPon(1000); }, networkRow, timestampRows, true},
      {"TIMESTAMPoff", "kcoTIMESTAMP", KCO_TIMESTAMP_OK, startTimestamp,
       [this] { master->TIMESTAMPoff(); }, networkRow, timestampRows, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_driver::setResult(c.function, c.success);
    c.fill();
    // The filled texts are kept so the refused switch-off can be checked against them cell by
    // cell.
    std::vector<std::string> filled;
    for (const int row : c.rows) filled.push_back(c.cellOf(row));
    for (const std::string& text : filled) ASSERT_NE(text, "");
    fake_driver::setResult(c.function, static_cast<uint16_t>(c.success + 5));
    EXPECT_THROW(c.refused(), ECANopenException);
    for (size_t k = 0; k < c.rows.size(); ++k) {
      EXPECT_EQ(c.cellOf(c.rows[k]), c.emptied ? "" : filled[k]) << "row " << c.rows[k];
    }
  }
  // Heartbeat and guarding are left accepting again, after their switch-off cases left the driver
  // refusing them.
  fake_driver::setResult("kcoHEARTBEAT", KCO_HEARTBEAT_OK);
  fake_driver::setResult("kcoNODEGUARD", KCO_NODEGUARD_OK);
  EXPECT_TRUE(reports.empty());
}

// Detaching the node table with nullptr stops the writes, while the widget keeps what it shows.
// Deleting the network widget makes Statistics1 return nullptr. The SYNCon, Reset, boot-up and NMT
// reset that follow then write nothing and raise nothing, and the node widget keeps its 2 columns.
TEST_F(MasterStatisticsTest, ADetachedOrDeletedTableStopsAllWriting) {
  StartNetwork();
  bootNode(5);
  master->SetStatistics2(nullptr);
  EXPECT_EQ(master->Statistics2(), nullptr);
  master->NMT(5, KCO_NMT_START);
  EXPECT_EQ(node(st2NmtState), "preoperational");  // the widget keeps what it shows

  network.reset();  // the owner deletes its widget
  EXPECT_EQ(master->Statistics1(), nullptr);
  master->SYNCon(10);
  master->Reset();
  bool booted = false;
  master->OnBOOT = [&](TCANopenMaster*, uint8_t&) { booted = true; };
  driverReports([](const fake_driver::Callbacks& cb) { cb.boot(6); }, [&] { return booted; });
  master->NMT(0, KCO_NMT_RESET_NODE);
  EXPECT_EQ(nodes->columnCount(), 2);
  EXPECT_TRUE(reports.empty());
}

// Attaching again, to the same widgets or to others, shows the tables' current contents at once.
// Later PDO counts, boot-ups and SYNC periods are written into the widgets attached last.
TEST_F(MasterStatisticsTest, ATableAttachedAgainShowsTheTablesAndIsWrittenOn) {
  QTableWidget otherNetwork;
  QTableWidget otherNodes;
  struct Case {
    const char* name;
    QTableWidget* network;
    QTableWidget* nodes;
  };
  for (const Case& c : {Case{"the same widgets", network.get(), nodes.get()},
                        Case{"other widgets", &otherNetwork, &otherNodes}}) {
    SCOPED_TRACE(c.name);
    master->SetStatistics1(network.get());
    master->SetStatistics2(nodes.get());
    StartNetwork();
    bootNode(5);
    master->SetStatistics1(nullptr);
    master->SetStatistics2(nullptr);
    master->SetStatistics1(c.network);
    master->SetStatistics2(c.nodes);
    EXPECT_EQ(cell(c.network, st1Hardware, 1), "PEAK PCAN_USB");
    EXPECT_EQ(cell(c.nodes, st2Name, 1), "fake node");

    int pdos = 0;
    master->OnPDOrx = [&](TCANopenMaster*, uint8_t&, uint8_t&) { ++pdos; };
    driverReports([](const fake_driver::Callbacks& cb) { cb.pdoReceived(5, 1); },
                  [&] { return pdos == 1; });
    bootNode(6);
    master->SYNCon(20);
    EXPECT_EQ(cell(c.nodes, st2RxPdo1Count, 1), "1");
    EXPECT_EQ(cell(c.nodes, st2Id, 2), "6");
    EXPECT_EQ(cell(c.nodes, st2Name, 2), "fake node");
    EXPECT_EQ(cell(c.network, st1SyncTime, 1), "20");
    // reports.front() is only streamed when the expectation fails, that is, when reports is not
    // empty.
    EXPECT_TRUE(reports.empty()) << reports.front();
  }
}

// With no tables attached, the boot-up, PDO, heartbeat and EMCY reports still reach their
// handlers, and NMT and switching run without error. Both widgets keep 0 columns, since nothing
// built them.
TEST_F(MasterStatisticsTest, WithoutTablesEveryStepRunsWithoutStatistics) {
  master->SetStatistics1(nullptr);
  master->SetStatistics2(nullptr);
  StartNetwork();
  int seen = 0;
  master->OnBOOT = [&](TCANopenMaster*, uint8_t&) { ++seen; };
  master->OnPDOrx = [&](TCANopenMaster*, uint8_t&, uint8_t&) { ++seen; };
  master->OnHEARTBEAT = [&](TCANopenMaster*, uint8_t&, uint16_t&, uint16_t&) { ++seen; };
  master->OnEMCY = [&](TCANopenMaster*, uint8_t&, uint8_t&) { ++seen; };
  driverReports(
      [](const fake_driver::Callbacks& cb) {
        cb.boot(5);
        cb.pdoReceived(5, 1);
        cb.heartbeat(5, 0x6201, 0x6303);
        cb.emcy(5, 1);
      },
      [&] { return seen == 4; });
  master->NMT(5, KCO_NMT_RESET_NODE);
  master->HEARTBEATon(5, 100);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(network->columnCount(), 0);
  EXPECT_EQ(nodes->columnCount(), 0);
}
