// Decoded samples as CSV for scripts: one header line "time,node,name,value", then one row per
// sample: the wall time in UTC with milliseconds (ISO 8601, "2026-12-13T18:20:01.123Z"), the
// node, the signal's name (quoted as CSV wants when it holds a comma or a quote; a name that a
// spreadsheet would take for a formula starts with a quote mark; control bytes as \xHH) and the
// value, a plain number (integers as integers, REAL32 with the digits it has).
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "pdo_signals.h"

namespace can_monitor {

class SignalsCsv {
 public:
  // Writes the header at once.
  explicit SignalsCsv(std::ostream& out);

  void row(std::chrono::system_clock::time_point at, const Signal& signal, double value);

 private:
  std::ostream& out_;
};

}  // namespace can_monitor
