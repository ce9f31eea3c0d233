// A node's transmit PDO as the monitor receives it: its mapping read from the node by SDO, and
// its reception installed in the driver with the monitor's variables, checked against the
// node's own mapping (nothing is written to the node).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

class TCANopenMaster;

namespace can_monitor {

// The variables received PDOs are copied into, per node, PDO and mapped byte; the driver keeps
// their addresses while a PDO is installed.
using PdoVariables = std::array<std::array<std::array<uint8_t, 64>, 4>, 128>;

// The mapping entries of transmit PDO `num` (0x1A00 + num - 1, sub-indexes 1..n). Throws the
// master's exception when a transfer fails, and std::runtime_error when the node maps more
// objects than a PDO takes or an entry is not whole bytes.
std::vector<uint32_t> readTpdoMapping(TCANopenMaster& master, uint8_t node, uint8_t num);

// Reads the PDO's transmission type from the node and installs its reception with `entries`
// into `variables`[node][num - 1]; throws what the master throws.
void installTpdoReception(TCANopenMaster& master, uint8_t node, uint8_t num,
                          std::span<const uint32_t> entries, PdoVariables& variables);

}  // namespace can_monitor
