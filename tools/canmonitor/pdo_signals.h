// The signals of a node's transmit PDOs: each mapped object of a PDO with what is known of it
// (name, data type and unit from the module's EDS when one is given), and the values a received
// PDO carries for them. No Qt: the window, the CSV writer and the tests share it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "eds/data_sheet.h"

namespace can_monitor {

// How a mapped object's bytes (little endian) become a number.
enum class ValueKind { unsignedInteger, signedInteger, real32, boolean };

struct Signal {
  uint8_t node = 0;
  uint8_t pdo = 0;  // the node's transmit PDO, 1..4
  uint16_t index = 0;
  uint8_t subIndex = 0;
  uint8_t bytes = 0;  // its length in the PDO, 1..8
  ValueKind kind = ValueKind::unsignedInteger;
  std::string name;  // the EDS's ParameterName, else the address ("0x3004sub0")
  std::string type;  // the EDS's data type name ("REAL32"), else "UNSIGNED<bits>"
  std::string unit;  // the EDS's unit, else empty
};

// A transmit PDO of a node and its signals in mapping order.
struct PdoLayout {
  uint8_t node = 0;
  uint8_t pdo = 0;
  std::vector<Signal> signals;

  // The bytes the mapping covers; a shorter PDO carries no values.
  size_t length() const;
};

// The layout from the mapping entries the node gave (0x1A00 + pdo - 1, sub-indexes 1..n; each
// entry index << 16 | sub-index << 8 | bits), described from the EDS when one is given. The
// text says what is wrong when an entry is not whole bytes or the entries exceed 8 bytes.
std::variant<PdoLayout, std::string> layoutFromMapping(uint8_t node, uint8_t pdo,
                                                       std::span<const uint32_t> entries,
                                                       const eds::DataSheet* eds);

// The layout the EDS gives the PDO by its default mapping (DefaultValue of 0x1A00 + pdo - 1);
// nothing when the EDS lists no such PDO or it maps nothing; the text says what is wrong with a
// malformed entry.
std::variant<std::optional<PdoLayout>, std::string> layoutFromEds(const eds::DataSheet& eds,
                                                                  uint8_t node, uint8_t pdo);

// The values of the layout's signals, in mapping order, from the PDO's data bytes; nothing when
// the data is shorter than the mapping (bytes beyond it are ignored).
std::optional<std::vector<double>> decode(const PdoLayout& layout, std::span<const uint8_t> data);

// A value as the monitor shows and writes it: a REAL32 with the shortest digits that read back
// as the same float, any other kind as a whole number.
std::string valueText(const Signal& signal, double value);

}  // namespace can_monitor
