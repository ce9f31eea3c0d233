// The module's object dictionary: entries addressed by index and sub-index, each with its access
// rights, its size, what describes it (name, data type, unit) and the functions that read and
// write its value. Checks every SDO access the CiA 301 way (object missing, sub-index missing,
// access, length) before the entry sees it. The module's EDS is written from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "cia301/data_types.h"
#include "cia301/sdo_abort_codes.h"

namespace rq730sim {

using cia301::SdoAbortCode;
using Bytes = std::vector<uint8_t>;

// constant: read-only and never changes while the module runs.
enum class Access { readOnly, readWrite, writeOnly, constant };

struct Entry {
  std::string name;  // the ParameterName of the module's EDS
  cia301::DataType dataType = cia301::DataType::unsigned8;
  std::string unit;  // of the value, if it has one ("kg", "ms")
  // The value depends on the node id (a COB-ID): the EDS writes it as $NODEID+offset.
  bool addsNodeId = false;
  Access access = Access::readOnly;
  std::size_t size = 0;         // bytes; 0 = text of any length (read-only)
  bool mappable = false;        // may be mapped into a transmit PDO
  bool receivable = false;      // may be mapped into a receive PDO (which writes it)
  std::function<Bytes()> read;  // exactly `size` bytes, little endian
  // Gets exactly `size` bytes; returns an abort when the value is refused.
  std::function<std::optional<SdoAbortCode>(std::span<const uint8_t>)> write;
};

class ObjectDictionary {
 public:
  using Gate = std::function<std::optional<SdoAbortCode>(uint16_t index, uint8_t subIndex)>;

  // An object made of sub-indexes (record or array) and its name; an index added without one
  // is a variable (sub-index 0 only) named by its entry.
  struct Composite {
    std::string name;
    cia301::ObjectCode code = cia301::ObjectCode::record;
  };
  using Entries = std::map<std::pair<uint16_t, uint8_t>, Entry>;

  void add(uint16_t index, uint8_t subIndex, Entry entry);
  void addComposite(uint16_t index, Composite composite);
  // Consulted first on every access: an abort here (e.g. "object does not exist") wins.
  void setAccessGate(Gate gate);
  // Consulted on writes that passed all other checks.
  void setWriteGate(Gate gate);

  // The entry an access would reach, or why there is none.
  std::variant<const Entry*, SdoAbortCode> find(uint16_t index, uint8_t subIndex) const;
  // Whether `size` bytes may be written (existence, access and length only).
  std::optional<SdoAbortCode> checkWrite(uint16_t index, uint8_t subIndex, std::size_t size) const;

  std::variant<Bytes, SdoAbortCode> read(uint16_t index, uint8_t subIndex) const;
  std::optional<SdoAbortCode> write(uint16_t index, uint8_t subIndex, std::span<const uint8_t> data);

  // Every entry added, and the composite objects, whether they exist now or not.
  const Entries& entries() const { return entries_; }
  const Composite* composite(uint16_t index) const;
  // Whether the object exists now (the access gate lets it be reached).
  bool exists(uint16_t index) const;

  // Size in bits of an object that may be mapped into a transmit (or receive) PDO, or why not.
  std::variant<unsigned, SdoAbortCode> mappableBits(uint16_t index, uint8_t subIndex,
                                                bool receive = false) const;

 private:
  Entries entries_;
  std::map<uint16_t, Composite> composites_;
  Gate accessGate_;
  Gate writeGate_;
};

}  // namespace rq730sim
