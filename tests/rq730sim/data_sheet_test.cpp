// The module's EDS as the simulator makes it from its object dictionary: every object it
// implements with the options given, each entry described as the dictionary holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "eds/reader.h"
#include "eds/writer.h"
#include "rq730sim/module_data_sheet.h"
#include "rq730sim/object_dictionary.h"
#include "rq730sim/simulator.h"

namespace {

// Collects object indexes in the sheet's own order, so comparing with a list also checks the order
// of the objects.
std::vector<uint16_t> indexes(const eds::DataSheet& sheet) {
  std::vector<uint16_t> result;
  for (const eds::Object& object : sheet.objects) result.push_back(object.index);
  return result;
}

// Linear search over the device info pairs. It returns "(none)" for a missing key, so a failed
// comparison prints readable text.
std::string deviceInfo(const eds::DataSheet& sheet, const std::string& key) {
  for (const auto& [name, value] : sheet.deviceInfo) {
    if (name == key) return value;
  }
  return "(none)";
}

// With default options, the sheet lists the expected objects in ascending index order, and its
// device info reports 4 transmit and 4 receive PDOs.
TEST(ModuleDataSheet, ListsEveryObjectOfTheModule) {
  const rq730sim::Simulator module(rq730sim::Options{});
  const eds::DataSheet sheet = rq730sim::moduleDataSheet(module, "rq730.eds");
  const std::vector<uint16_t> expected{0x1000, 0x1001, 0x1008, 0x100C, 0x100D, 0x1017, 0x1018,
                                       0x1400, 0x1401, 0x1402, 0x1403, 0x1600, 0x1601, 0x1602,
                                       0x1603, 0x1800, 0x1801, 0x1802, 0x1803, 0x1A00, 0x1A01,
                                       0x1A02, 0x1A03, 0x2003, 0x2100, 0x2101, 0x2200, 0x2201,
                                       0x3004, 0x3104, 0x3105, 0x3106, 0x3107, 0x3108};
  EXPECT_EQ(indexes(sheet), expected);
  EXPECT_EQ(deviceInfo(sheet, "NrOfTXPDO"), "4");
  EXPECT_EQ(deviceInfo(sheet, "NrOfRXPDO"), "4");
  EXPECT_EQ(deviceInfo(sheet, "VendorNumber"), "0x000001A5");

  const eds::Object* identity = sheet.object(0x1018);
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(identity->parameterName, "Identity object");
  EXPECT_EQ(identity->objectType, cia301::ObjectCode::record);
  ASSERT_EQ(identity->entries.size(), 5u);
  EXPECT_EQ(identity->entries[4].parameterName, "Serial number");
  EXPECT_EQ(identity->entries[4].defaultValue, "0x045A1479");  // 73012345
  EXPECT_EQ(identity->entries[4].accessType, eds::AccessType::constant);

  const eds::Object* tpdo = sheet.object(0x1800);
  ASSERT_NE(tpdo, nullptr);
  EXPECT_EQ(tpdo->parameterName, "TPDO1 communication parameter");
  ASSERT_NE(sheet.entry(0x1800, 1), nullptr);
  // COB-ID defaults are written relative to `$NODEID`, so the same sheet fits any node id.
  EXPECT_EQ(sheet.entry(0x1800, 1)->defaultValue, "$NODEID+0x180");
  EXPECT_EQ(sheet.entry(0x1403, 1)->defaultValue, "$NODEID+0x80000500");  // not valid
  // Sub-index 4 of the communication parameter is reserved and gets no entry.
  EXPECT_EQ(sheet.entry(0x1800, 4), nullptr);                             // reserved
  EXPECT_EQ(sheet.entry(0x1A02, 1)->defaultValue, "0x30040020");

  const eds::Entry* weight = sheet.entry(0x3004, 0);
  ASSERT_NE(weight, nullptr);
  EXPECT_EQ(weight->parameterName, "Unrounded net weight");
  EXPECT_EQ(weight->dataType, static_cast<uint16_t>(cia301::DataType::real32));
  EXPECT_EQ(weight->unit, "kg");
  EXPECT_TRUE(weight->pdoMapping);
  EXPECT_EQ(weight->defaultValue, "0");

  const eds::Entry* zero = sheet.entry(0x2003, 0);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->accessType, eds::AccessType::wo);
  // A write-only entry carries no default value.
  EXPECT_EQ(zero->defaultValue, std::nullopt);
  EXPECT_TRUE(zero->pdoMapping);  // receive PDOs carry it

  EXPECT_EQ(sheet.entry(0x1008, 0)->defaultValue, "RQ 730 weighing module");
  EXPECT_EQ(sheet.entry(0x2100, 0)->dataType, static_cast<uint16_t>(cia301::DataType::integer16));
}

// Each entry's data type has the size the dictionary answers an SDO read with, and is named.
TEST(ModuleDataSheet, DescribesEachEntryAsTheDictionaryHoldsIt) {
  const rq730sim::Simulator module(rq730sim::Options{});
  const eds::DataSheet sheet = rq730sim::moduleDataSheet(module, "rq730.eds");
  std::size_t entries = 0;
  for (const eds::Object& object : sheet.objects) {
    EXPECT_FALSE(object.parameterName.empty()) << std::hex << object.index;
    for (const eds::Entry& entry : object.entries) {
      ++entries;
      // Looks up the dictionary's own entry under the same index and sub-index to compare its size
      // and access.
      const rq730sim::Entry& held =
          module.dictionary().entries().at({object.index, entry.subIndex});
      const auto info = cia301::dataTypeInfo(entry.dataType);
      ASSERT_TRUE(info.has_value());
      EXPECT_EQ(info->size, held.size) << std::hex << object.index << " sub " << +entry.subIndex;
      EXPECT_FALSE(entry.parameterName.empty());
      // Readable and writable access must match whether the dictionary entry has a read and a
      // write handler.
      EXPECT_EQ(eds::readable(entry.accessType), static_cast<bool>(held.read));
      EXPECT_EQ(eds::writable(entry.accessType), static_cast<bool>(held.write));
    }
  }
  // Together with the per-entry lookups, the equal count means the sheet and the dictionary hold
  // the same set of entries.
  EXPECT_EQ(entries, module.dictionary().entries().size());
}

// A transmit PDO count of 2 removes the communication and mapping objects of PDOs 3 and 4, and the
// missing-object fault removes 0x3108. Receive PDO objects such as 0x1403 stay.
TEST(ModuleDataSheet, LeavesOutWhatTheOptionsRemove) {
  rq730sim::Options options;
  options.nodeId = 5;
  options.faults.tpdoCount = 2;
  options.faults.missingObjects = {0x3108};
  const rq730sim::Simulator module(options);
  const eds::DataSheet sheet = rq730sim::moduleDataSheet(module, "rq730.eds");
  for (uint16_t gone : {0x1802, 0x1803, 0x1A02, 0x1A03, 0x3108}) {
    EXPECT_EQ(sheet.object(gone), nullptr) << std::hex << gone;
  }
  EXPECT_NE(sheet.object(0x1801), nullptr);
  EXPECT_NE(sheet.object(0x1403), nullptr);
  EXPECT_EQ(deviceInfo(sheet, "NrOfTXPDO"), "2");
  EXPECT_EQ(sheet.entry(0x1801, 1)->defaultValue, "$NODEID+0x280");  // whatever the node id
}

TEST(ModuleDataSheet, WrittenItReadsBack) {
  const rq730sim::Simulator module(rq730sim::Options{});
  const eds::DataSheet sheet = rq730sim::moduleDataSheet(module, "rq730.eds");
  // Writes the sheet to text and parses it again; the result must equal the original sheet field
  // for field.
  auto read = eds::readDataSheet(eds::writeDataSheet(sheet));
  // On failure, the read error is described together with the file name.
  ASSERT_TRUE(std::holds_alternative<eds::DataSheet>(read))
      << eds::describe(std::get<eds::ReadError>(read), "rq730.eds");
  EXPECT_EQ(std::get<eds::DataSheet>(read), sheet);
}

}  // namespace
