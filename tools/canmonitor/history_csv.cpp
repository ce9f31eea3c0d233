/*
 * Collects every kept sample of every signal on the board into one list, sorts it by time, and
 * writes each sample as a CSV row stamped with wallStart plus the sample's seconds.
 */
#include "history_csv.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "signals_csv.h"

namespace can_monitor {

void writeHistories(std::ostream& out, const SignalBoard& board,
                    std::chrono::system_clock::time_point wallStart) {
  struct Row {
    double seconds;
    size_t signal;
    double value;
  };
  std::vector<Row> rows;
  for (size_t k = 0; k < board.signals().size(); ++k) {
    const SignalHistory& history = board.signals()[k]->history;
    // An infinite window asks the history for every sample it keeps.
    for (const Sample& sample : history.window(std::numeric_limits<double>::infinity())) {
      rows.push_back({sample.seconds, k, sample.value});
    }
  }
  // The signals of one PDO keep their mapping order within an instant.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.seconds < b.seconds; });
  SignalsCsv csv(out);
  for (const Row& row : rows) {
    // The seconds, as a double, become a duration in system_clock's own ticks, truncated toward
    // zero by duration_cast.
    const auto at = wallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    std::chrono::duration<double>(row.seconds));
    csv.row(at, board.signals()[row.signal]->signal, row.value);
  }
}

}  // namespace can_monitor
