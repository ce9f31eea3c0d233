/*
 * Builds and maintains two caption grids: a network table with a single value column, and a node
 * table where each node owns a column found by its decimal id in row 0. Init must run first,
 * because the writers check the row count and otherwise raise through Raise. A null table makes
 * each table operation return at once. NodeColumn locates a node's column, and ForNodeColumns
 * widens node 0 to every node column. CountedText turns a counter cell's text into its text after
 * counting more.
 */
#include "CANopenStatistics.h"

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "CANopenErrors.h"
#include "CANopenException.h"
#include "CANopenStatisticsGrid.h"
#include "cia301/cob_id.h"

namespace statistics {
namespace {

// Built once on first call; caption i labels row i, so the order must follow TStatistics1Row.
const std::vector<std::string>& NetworkCaptions() {
  static const std::vector<std::string> captions = {"hardware", "bitrate", "extended id",
                                                    "SYNC time [ms]", "TIMESTAMP time [ms]"};
  return captions;
}

// Caption i labels row i, so these 21 entries must follow TStatistics2Row and kNodeRows.
const std::vector<std::string>& NodeCaptions() {
  static const std::vector<std::string> captions = {"id",
                                                    "name",
                                                    "NMT state",
                                                    "SDO upload count",
                                                    "SDO download count",
                                                    "TxPDO1 count",
                                                    "TxPDO2 count",
                                                    "TxPDO3 count",
                                                    "TxPDO4 count",
                                                    "RxPDO1 count",
                                                    "RxPDO2 count",
                                                    "RxPDO3 count",
                                                    "RxPDO4 count",
                                                    "HEARTBEAT time [ms]",
                                                    "HEARTBEAT state",
                                                    "HEARTBEAT nmt state",
                                                    "NODEGUARD guardtime [ms]",
                                                    "NODEGUARD lifetimefactor",
                                                    "NODEGUARD state",
                                                    "NODEGUARD nmt state",
                                                    "EMCY error code"};
  return captions;
}

[[noreturn]] void Raise(int node, uint16_t code) {
  // Only the low byte reaches the exception, so node 300 is reported as id 44.
  throw ECANopenException(static_cast<uint8_t>(node & 0xFF), code, CANopenErrorText(code));
}

// The column whose row-0 cell holds the node's decimal id, or 0 (the caption column) if none.
int NodeColumn(const TStatisticsGrid& table, int node) {
  const std::string id = std::to_string(node);
  // Column 0 holds the captions and is skipped. The first match wins, and the comparison is
  // textual, so "07" never matches node 7.
  for (int column = 1; column < table.ColumnCount(); ++column) {
    if (table.Text(st2Id, column) == id) return column;
  }
  return 0;
}

// Runs `write(column)` for the node's column, or for every node column when node is 0.
template <typename TWrite>
void ForNodeColumns(const TStatisticsGrid& table, int node, TWrite&& write) {
  // Column 0 is never passed to write, so captions stay intact.
  if (node == 0) {
    for (int column = 1; column < table.ColumnCount(); ++column) write(column);
  } else if (const int column = NodeColumn(table, node); column != 0) {
    write(column);
  }
}

}  // namespace

void InitStatistics1(TStatisticsGrid* table) {
  if (table == nullptr) return;
  table->Rebuild(NetworkCaptions(), kCaptionWidth);
  table->AddColumn(kNetworkValueWidth);
}

void SetStatistics1(TStatisticsGrid* table, int row, const std::string& text) {
  if (table == nullptr) return;
  if (row < 0 || row >= kNetworkRows) Raise(0, CANOPEN_ERR_ROW_RANGE);
  // The column check rejects a table with rows but no value column; a 21-row node table fails the
  // row check.
  if (table->RowCount() != kNetworkRows || table->ColumnCount() < 2) {
    Raise(0, CANOPEN_ERR_STATISTIC_EMPTY);
  }
  table->SetText(row, 1, text);
}

void InitStatistics2(TStatisticsGrid* table) {
  if (table == nullptr) return;
  table->Rebuild(NodeCaptions(), kCaptionWidth);
}

void AddStatisticsNode(TStatisticsGrid* table, int node) {
  if (table == nullptr) return;
  if (node < cia301::kFirstNodeId || node > cia301::kLastNodeId)
    Raise(node, CANOPEN_ERR_NODE_RANGE_1_127);
  // Exact row count, so a built network table raises here too.
  if (table->RowCount() != kNodeRows) Raise(node, CANOPEN_ERR_STATISTIC_EMPTY);
  int column = NodeColumn(*table, node);
  // Reusing an existing column means adding a node twice resets it instead of creating a duplicate
  // that NodeColumn would never find.
  if (column == 0) column = table->AddColumn(kNodeWidth);
  // Every row is rewritten, so a reused column loses its old counts and name.
  for (int row = 0; row < kNodeRows; ++row) {
    switch (row) {
      case st2Id: table->SetText(row, column, std::to_string(node)); break;
      case st2NmtState: table->SetText(row, column, "preoperational"); break;
      case st2EmcyErrorCode: table->SetText(row, column, "0"); break;
      default: table->SetText(row, column, ""); break;
    }
  }
}

void SetStatistics2(TStatisticsGrid* table, int node, int row, const std::string& text) {
  if (table == nullptr) return;
  // Only emptiness is checked here, unlike AddStatisticsNode's exact count. The order of the
  // checks decides which error a call with several faults gets.
  if (table->RowCount() == 0) Raise(node, CANOPEN_ERR_STATISTIC_EMPTY);
  if (row < 0 || row >= kNodeRows) Raise(node, CANOPEN_ERR_ROW_RANGE);
  // Node 0 is accepted here and means every node column; an unknown node writes nothing.
  if (node < 0 || node > cia301::kLastNodeId) Raise(node, CANOPEN_ERR_NODE_RANGE_0_127);
  ForNodeColumns(*table, node, [&](int column) { table->SetText(row, column, text); });
}

std::string GetStatistics2(const TStatisticsGrid* table, int node, int row) {
  if (table == nullptr) return {};
  if (table->RowCount() == 0) Raise(node, CANOPEN_ERR_STATISTIC_EMPTY);
  if (row < 0 || row >= kNodeRows) Raise(node, CANOPEN_ERR_ROW_RANGE);
  if (node < cia301::kFirstNodeId || node > cia301::kLastNodeId)
    Raise(node, CANOPEN_ERR_NODE_RANGE_1_127);
  const int column = NodeColumn(*table, node);
  // An unknown node yields empty text rather than an error.
  return column != 0 ? table->Text(row, column) : std::string();
}

void ClearStatisticsNode(TStatisticsGrid* table, int node) {
  if (table == nullptr) return;
  if (node < 0 || node > cia301::kLastNodeId) Raise(node, CANOPEN_ERR_NODE_RANGE_0_127);
  // For node 0 on an empty table, no column exists past the captions, so nothing is written and
  // nothing is raised.
  if (node != 0 && table->RowCount() == 0) Raise(node, CANOPEN_ERR_STATISTIC_EMPTY);
  ForNodeColumns(*table, node, [&](int column) {
    // Row st2Id is kept so NodeColumn can still find the column afterwards.
    for (int row = st2Id + 1; row < table->RowCount(); ++row) table->SetText(row, column, "");
  });
}

std::string CountedText(const std::string& text, uint32_t by) {
  int64_t count = 0;
  if (!text.empty()) {
    // A leading minus is accepted, but a plus sign or spaces are not. The end check rejects
    // trailing text, so "12a" throws while "-5" counted by 1 gives "-4".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || end != text.data() + text.size()) {
      throw std::invalid_argument("'" + text + "' is not a valid integer value");
    }
  }
  // A count that reaches the largest 64-bit value stays there instead of overflowing.
  count = count > INT64_MAX - static_cast<int64_t>(by) ? INT64_MAX : count + by;
  return std::to_string(count);
}

}  // namespace statistics
