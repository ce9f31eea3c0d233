/*
 * Builds the module's EDS as a data structure from the simulator's live object dictionary and
 * options. Fixed key tables (file info, device info, dummy usage, comments) are filled first.
 * moduleDataSheet then walks the dictionary's entries in (index, sub-index) order, skips each
 * index the access gate hides, and groups consecutive sub-indexes into one object. Each entry goes
 * through edsEntry, which reads the entry's current value through defaultValue, so the sheet shows
 * what the module would answer when it is built.
 */
#include "rq730sim/module_data_sheet.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <string>
#include <variant>

#include "cia301/little_endian.h"
#include "rq730sim/object_dictionary.h"
#include "rq730sim/transmit_pdos.h"

namespace rq730sim {
namespace {

// The tables of the file's head. The dates are those of this description of the module, not of
// the moment a file is written, so that every build writes the same file.
constexpr std::string_view kCreationDate = "12-13-2026";
constexpr std::string_view kCreationTime = "12:00PM";

eds::AccessType accessType(const Entry& entry) {
  switch (entry.access) {
    case Access::readOnly: return eds::AccessType::ro;
    case Access::readWrite: return eds::AccessType::rw;
    case Access::writeOnly: return eds::AccessType::wo;
    case Access::constant: return eds::AccessType::constant;
  }
  // Reached only for an enum value outside the four named ones, which is then written as ro.
  return eds::AccessType::ro;
}

std::string hex(uint64_t value, int digits) {
  char text[24];
  // Digits 0 means no padding, so hex(0x180, 0) gives "0x180" and hex(1000, 4) gives "0x03E8".
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// The value an entry holds now, written the EDS way: unsigned numbers in hex with the type's
// digits, signed ones and reals in decimal, texts as they are, COB-IDs relative to the node id.
std::optional<std::string> defaultValue(const Entry& entry, uint8_t nodeId) {
  // Write-only entries and entries without a read function get no DefaultValue key at all.
  if (!entry.read || entry.access == Access::writeOnly) return std::nullopt;
  const Bytes bytes = entry.read();
  using cia301::DataType;
  switch (entry.dataType) {
    case DataType::visibleString: return std::string(bytes.begin(), bytes.end());
    case DataType::real32: {
      const float value = std::bit_cast<float>(static_cast<uint32_t>(cia301::getLe(bytes)));
      char text[32];
      const auto end = std::to_chars(text, text + sizeof text, value).ptr;
      return std::string(text, end);
    }
    case DataType::integer8:
    case DataType::integer16:
    case DataType::integer32: {
      const unsigned bits = static_cast<unsigned>(bytes.size() * 8);
      const uint32_t raw = cia301::getLe(bytes);
      // Values narrower than 32 bits are sign-extended by hand: a two-byte 0xFFFE has its top bit
      // set, so 65534 - 65536 gives -2. Four-byte values go through int32_t instead.
      const int64_t value = bits < 32 && (raw >> (bits - 1)) != 0
                                ? static_cast<int64_t>(raw) - (int64_t{1} << bits)
                                : static_cast<int64_t>(static_cast<int32_t>(raw));
      return std::to_string(value);
    }
    default: break;
  }
  const uint32_t value = cia301::getLe(bytes);
  // The stored COB-ID already contains the node id, so it is subtracted: with node id 5, 0x185
  // becomes $NODEID+0x180, and an invalid 0x80000185 becomes $NODEID+0x80000180.
  if (entry.addsNodeId) return "$NODEID+" + hex(value - nodeId, 0);
  // Two hex digits per byte, so a one-byte 3 reads 0x03 and a four-byte 3 reads 0x00000003.
  return hex(value, static_cast<int>(bytes.size() * 2));
}

eds::Entry edsEntry(const Entry& entry, uint8_t subIndex, uint8_t nodeId) {
  eds::Entry result;
  result.subIndex = subIndex;
  result.parameterName = entry.name;
  result.dataType = static_cast<uint16_t>(entry.dataType);
  result.accessType = accessType(entry);
  result.defaultValue = defaultValue(entry, nodeId);
  // One EDS flag covers both directions: transmit-mappable and receive-mappable entries are both
  // marked mappable.
  result.pdoMapping = entry.mappable || entry.receivable;
  if (!entry.unit.empty()) result.unit = entry.unit;
  return result;
}

// Creation and modification stamps come from fixed constants, never the clock, so only FileName
// and the tool version change what is written.
eds::Keys fileInfo(std::string_view fileName) {
  const std::string createdBy = std::string("rq730sim ") + RQ_VERSION;
  return {{"FileName", std::string(fileName)},
          {"FileVersion", "1"},
          {"FileRevision", "0"},
          {"EDSVersion", "4.0"},
          {"Description", "RQ 730 weighing module, as simulated by rq730sim"},
          {"CreationTime", std::string(kCreationTime)},
          {"CreationDate", std::string(kCreationDate)},
          {"CreatedBy", createdBy},
          {"ModificationTime", std::string(kCreationTime)},
          {"ModificationDate", std::string(kCreationDate)},
          {"ModifiedBy", createdBy}};
}

eds::Keys deviceInfo(const Simulator& simulator) {
  const Parameters& p = simulator.options().parameters;
  eds::Keys keys{
      {"VendorName", "RQ730Calib (simulated module)"}, {"VendorNumber", hex(p.vendorId, 8)},
      {"ProductName", "RQ 730 weighing module"},       {"ProductNumber", hex(p.productCode, 8)},
      {"RevisionNumber", hex(p.revision, 8)},          {"OrderCode", "RQ 730"}};
  // The simulated module runs at whatever rate its bus runs.
  for (const char* rate : {"10", "20", "50", "125", "250", "500", "800", "1000"}) {
    keys.emplace_back(std::string("BaudRate_") + rate, "1");
  }
  // The advertised transmit PDO count follows the tpdoCount option, clamped into 0..kPdos, while
  // all kPdos receive PDOs are always listed.
  const int transmitPdos = std::clamp(simulator.options().faults.tpdoCount, 0, kPdos);
  keys.insert(keys.end(), {{"SimpleBootUpMaster", "0"},
                           {"SimpleBootUpSlave", "1"},
                           {"Granularity", "8"},
                           {"DynamicChannelsSupported", "0"},
                           {"GroupMessaging", "0"},
                           {"NrOfRXPDO", std::to_string(kPdos)},
                           {"NrOfTXPDO", std::to_string(transmitPdos)},
                           {"LSS_Supported", "0"}});
  return keys;
}

eds::Keys dummyUsage() {
  // Dummy entries (mapping a data type's index) are not mappable in this module.
  eds::Keys keys;
  for (int type = 1; type <= 7; ++type) keys.emplace_back("Dummy000" + std::to_string(type), "0");
  return keys;
}

eds::Keys comments() {
  return {{"Lines", "3"},
          {"Line1", "Written by rq730sim from the object dictionary of the simulated module."},
          {"Line2", "Unit= (not a CiA 306 key) gives the unit of a value; other tools skip it."},
          {"Line3", "COB-IDs are relative to the node id ($NODEID)."}};
}

}  // namespace

eds::DataSheet moduleDataSheet(const Simulator& simulator, std::string_view fileName) {
  const ObjectDictionary& dictionary = simulator.dictionary();
  const uint8_t nodeId = simulator.options().nodeId;
  eds::DataSheet sheet;
  sheet.fileInfo = fileInfo(fileName);
  sheet.deviceInfo = deviceInfo(simulator);
  sheet.dummyUsage = dummyUsage();
  sheet.comments = comments();
  // The entries map is ordered by index, then sub-index, so all sub-indexes of one index arrive in
  // a row and a new object opens only when the index changes.
  for (const auto& [address, entry] : dictionary.entries()) {
    const auto [index, subIndex] = address;
    // exists asks the access gate for sub-index 0 only, so objects the options remove, and
    // transmit PDOs beyond the present count, are left out whole.
    if (!dictionary.exists(index)) continue;
    if (sheet.objects.empty() || sheet.objects.back().index != index) {
      eds::Object object;
      object.index = index;
      // Composite indexes take the composite's name and object code; any other index is a variable
      // named after its entry.
      if (const auto* composite = dictionary.composite(index)) {
        object.parameterName = composite->name;
        object.objectType = composite->code;
      } else {
        object.parameterName = entry.name;
      }
      sheet.objects.push_back(std::move(object));
    }
    sheet.objects.back().entries.push_back(edsEntry(entry, subIndex, nodeId));
  }
  return sheet;
}

}  // namespace rq730sim
