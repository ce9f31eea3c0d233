// Every signal the monitor receives: the layouts of the PDOs it decodes, each signal's latest
// value and history, the division of each node (for the settled mark), and the CSV writer that
// gets every decoded sample. The window's table and plot read it; the PDO events feed it. No Qt,
// so that the bench and the CSV mode run the same path as the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pdo_signals.h"
#include "signal_history.h"
#include "signals_csv.h"

namespace can_monitor {

struct BoardSignal {
  Signal signal;
  std::optional<double> latest;
  SignalHistory history;
};

class SignalBoard {
 public:
  explicit SignalBoard(size_t historyCapacity = SignalHistory::kDefaultCapacity);

  // Decodes the PDO with this layout from now on; a layout the PDO had before goes, with its
  // signals' histories.
  void setLayout(PdoLayout layout);
  // Kilograms per division of the node's weight; nothing when unknown.
  void setDivision(uint8_t node, std::optional<double> kilograms);
  std::optional<double> division(uint8_t node) const;
  // Every decoded sample also goes to `csv` (nullptr: none); the caller keeps it alive.
  void setCsv(SignalsCsv* csv) { csv_ = csv; }

  // A PDO's data received `seconds` after the monitor started, at wall time `at`; false when
  // the PDO has no layout or its data is shorter than the mapping.
  bool receive(uint8_t node, uint8_t pdo, std::span<const uint8_t> data, double seconds,
               std::chrono::system_clock::time_point at);

  // In the order node, PDO, mapping.
  const std::vector<std::unique_ptr<BoardSignal>>& signals() const { return signals_; }
  // The first signal that carries the object, if any.
  std::optional<size_t> find(uint16_t index, uint8_t subIndex) const;
  // Grows with every sample decoded and every change of the layouts.
  uint64_t generation() const { return generation_; }
  // Grows with every change of the layouts (the list of signals).
  uint64_t layoutGeneration() const { return layoutGeneration_; }

 private:
  struct Pdo {
    PdoLayout layout;
    size_t first = 0;  // its first signal in signals_
  };

  size_t historyCapacity_;
  std::map<std::pair<uint8_t, uint8_t>, Pdo> pdos_;
  std::vector<std::unique_ptr<BoardSignal>> signals_;
  std::map<uint8_t, double> divisions_;
  SignalsCsv* csv_ = nullptr;
  uint64_t generation_ = 0;
  uint64_t layoutGeneration_ = 0;
};

}  // namespace can_monitor
