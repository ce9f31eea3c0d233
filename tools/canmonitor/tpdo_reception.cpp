/*
 * Reads a transmit PDO's mapping from a node by SDO and installs the matching reception in the
 * master, so that received bytes land in the monitor's variables. readTpdoMapping checks every
 * entry before returning them. installTpdoReception lays the entries out back to back in the PDO's
 * byte array and reuses the node's own transmission type.
 */
#include "tpdo_reception.h"

#include <stdexcept>
#include <string>

#include "CANopenMaster.h"
#include "cia301/objects.h"
#include "drivers/canopen.h"

namespace can_monitor {

std::vector<uint32_t> readTpdoMapping(TCANopenMaster& master, uint8_t node, uint8_t num) {
  const uint16_t mappingIndex = cia301::tpdoMappingObject(num);
  uint8_t count = 0;
  master.SDOupload(node, {mappingIndex, 0, KCO_TYPE_U8, &count});
  // Checked before any entry is read, so no transfer is made for an impossible count; a count of 0
  // gives an empty vector.
  if (count > cia301::kMaxPdoMappedObjects) {
    throw std::runtime_error("the node maps " + std::to_string(count) + " objects, at most " +
                             std::to_string(cia301::kMaxPdoMappedObjects) + " are possible");
  }
  std::vector<uint32_t> entries;
  for (uint8_t k = 1; k <= count; ++k) {
    uint32_t entry = 0;
    master.SDOupload(node, {mappingIndex, k, KCO_TYPE_U32, &entry});
    const unsigned bits = cia301::mappedBits(entry);
    // Rejects zero-length entries, entries of partial bytes and entries longer than a PDO can
    // carry, since the layout below counts in whole bytes.
    if (bits == 0 || bits % 8 != 0 || bits > cia301::kMaxPdoBits) {
      throw std::runtime_error("mapping entry " + std::to_string(k) + " has " +
                               std::to_string(bits) + " bits; whole bytes are needed");
    }
    entries.push_back(entry);
  }
  return entries;
}

void installTpdoReception(TCANopenMaster& master, uint8_t node, uint8_t num,
                          std::span<const uint32_t> entries, PdoVariables& variables) {
  std::array<uint8_t, 64>& bytes = variables[node][num - 1U];
  TPdoMappingParam mapping{};
  size_t offset = 0;
  // Each variable starts where the previous one ended: a 16-bit entry followed by a 32-bit entry
  // gets offsets 0 and 2. Entries beyond the driver's mapping capacity are not installed.
  for (size_t k = 0; k < entries.size() && k < mapping.size(); ++k) {
    const auto length = static_cast<uint8_t>(cia301::mappedBits(entries[k]) / 8);
    mapping[k] = {cia301::mappedIndex(entries[k]), cia301::mappedSubIndex(entries[k]), length,
                  bytes.data() + offset};
    offset += length;
  }
  uint8_t transmissionType = 0;
  master.SDOupload(node, {cia301::tpdoCommunicationObject(num), cia301::kPdoTransmissionTypeSub,
                          KCO_TYPE_U8, &transmissionType});
  master.RxPDOinstall(node, num, mapping, {transmissionType, 0, 0}, false);
}

}  // namespace can_monitor
