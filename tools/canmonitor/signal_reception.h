// The monitor's side of the signals: sets up a node's transmit PDOs as signals (mapping from
// the EDS or read from the node, reception installed in the driver, the node's division read)
// and turns each received PDO's variables into samples on the board.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "eds/data_sheet.h"
#include "signal_board.h"
#include "tpdo_reception.h"

class TCANopenMaster;

namespace can_monitor {

struct SignalsSetUp {
  std::vector<uint8_t> pdos;          // received as signals now
  std::vector<std::string> problems;  // "PDO 2: what went wrong", one per PDO that failed
  std::optional<double> division;     // kg per division, when known
};

class SignalReception {
 public:
  // `eds` (may be null), the master, the variables and the board outlive this.
  SignalReception(TCANopenMaster& master, PdoVariables& variables, SignalBoard& board,
                  const eds::DataSheet* eds);

  // Every transmit PDO 1..4 of the node that exists and maps something, as signals: the mapping
  // from the EDS when there is one (checked against the node's by the installation), else read
  // from the node. Then the node's division (0x3105) by SDO, else the EDS's DefaultValue.
  SignalsSetUp setUpNode(uint8_t node);
  // A PDO received with a mapping read from the node (--receive, the Receive button): its
  // signals join the board. The text says what is wrong with the mapping.
  std::optional<std::string> addMapping(uint8_t node, uint8_t num,
                                        const std::vector<uint32_t>& entries);
  // The PDO event: the PDO's variables as samples, now.
  void received(uint8_t node, uint8_t num);
  // The wall time of the board's time 0.
  std::chrono::system_clock::time_point wallStart() const { return wallStart_; }

 private:
  std::optional<double> readDivision(uint8_t node);

  TCANopenMaster& master_;
  PdoVariables& variables_;
  SignalBoard& board_;
  const eds::DataSheet* eds_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::system_clock::time_point wallStart_ = std::chrono::system_clock::now();
};

}  // namespace can_monitor
