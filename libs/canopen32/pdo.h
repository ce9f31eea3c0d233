// Process data objects of the nodes, seen from the master:
//   receive PDO n of a node  = the node's TPDO n, COB-ID 0x180 + (n-1)*0x100 + node
//   transmit PDO n to a node = the node's RPDO n, COB-ID 0x200 + (n-1)*0x100 + node
// Each PDO maps up to 8 objects in order, 8 bytes in total at most; each mapped object is the
// memory that holds its value. A received frame is copied into the mapped memory only when it
// carries at least the mapped bytes; the received-PDO report follows the copy. A transmit PDO
// is sent every event time (but at most once per inhibit time), built from the mapped memory at
// that moment; two sends are never closer than the inhibit time, measured from the actual
// sends, however late a loop runs. Each send is reported.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "protocol_core/schedule.h"
#include "service_context.h"

namespace canopen32 {

enum class PdoDirection { receive, transmit };

using MappedObject = std::span<uint8_t>;

class Pdos {
 public:
  explicit Pdos(Context& context) : context_(context) {}

  // Installs (or replaces) a PDO; the mapped objects are at most 8 bytes together. A transmit
  // PDO with an event time of 0 is never sent on its own.
  Request install(Now now, uint8_t node, uint8_t num, PdoDirection direction,
                  std::vector<MappedObject> mapped, Duration eventTime, Duration inhibitTime);
  // Removing a PDO that is not installed, or of a node or number out of range, does nothing.
  void remove(uint8_t node, uint8_t num, PdoDirection direction);
  void tick(Now now);
  // When the next transmit PDO is due; nothing while none is sent on its own.
  std::optional<Duration> nextDeadline() const;

 private:
  // An installed receive PDO subscribes its COB-ID; this takes its frames.
  void handle(const canbus::Frame& frame);

  struct Pdo {
    uint8_t node = 0;
    uint8_t num = 0;
    std::vector<MappedObject> mapped;
    size_t totalLength = 0;
    protocol_core::Periodic schedule;  // transmit: stopped when never sent on its own
  };

  static uint32_t cobIdOf(uint8_t node, uint8_t num, PdoDirection direction);

  Context& context_;
  std::map<uint32_t, Pdo> receive_;   // by COB-ID
  std::map<uint32_t, Pdo> transmit_;  // by COB-ID
};

// The PDO numbers a node has of each direction.
inline constexpr uint8_t kPdoCount = 4;

}  // namespace canopen32
