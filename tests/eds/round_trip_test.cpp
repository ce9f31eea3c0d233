// The writer's text read back is the model it was written from, and the writer writes the
// sections as CiA 306 names them.
#include <gtest/gtest.h>

#include "eds/reader.h"
#include "eds/writer.h"

namespace {

eds::DataSheet sample() {
  eds::DataSheet sheet;
  sheet.fileInfo = {{"FileName", "x.eds"}, {"EDSVersion", "4.0"}};
  sheet.deviceInfo = {{"ProductName", "RQ 730"}};
  sheet.comments = {{"Lines", "1"}, {"Line1", "a = b; c"}};
  eds::Object type{0x1000, "Device type", cia301::ObjectCode::variable, {}};
  // Entry fields run sub-index, name, data type, access, default value, PDO mapping, low limit,
  // high limit and unit; an empty optional leaves its key out, as the expected [1018sub1A] text
  // with no DefaultValue line shows.
  type.entries.push_back({0, "Device type", 0x0007, eds::AccessType::constant, "0x00000000", false,
                          std::nullopt, std::nullopt, std::nullopt});
  eds::Object identity{0x1018, "Identity object", cia301::ObjectCode::record, {}};
  identity.entries.push_back({0, "Highest sub-index supported", 0x0005, eds::AccessType::constant,
                              "0x04", false, std::nullopt, std::nullopt, std::nullopt});
  // Sub-index 0x1A gives the section name [1018sub1A], and the record's two entries give
  // SubNumber=0x2.
  identity.entries.push_back({0x1A, "Serial number", 0x0007, eds::AccessType::ro, std::nullopt,
                              false, "0x1", "0xFFFF", std::nullopt});
  eds::Object cobId{0x1800, "TPDO1 communication parameter", cia301::ObjectCode::array, {}};
  // The default keeps $NODEID as text, so the round trip compares the string unchanged.
  cobId.entries.push_back({1, "COB-ID used by TPDO", 0x0007, eds::AccessType::rw, "$NODEID+0x180",
                           false, std::nullopt, std::nullopt, std::nullopt});
  eds::Object weight{0x3004, "Net weight", cia301::ObjectCode::variable, {}};
  weight.entries.push_back(
      {0, "Net weight", 0x0008, eds::AccessType::ro, "0", true, std::nullopt, std::nullopt, "kg"});
  // A write-only entry with no default: its section must go straight from AccessType to
  // PDOMapping.
  eds::Object zero{0x2003, "Zero", cia301::ObjectCode::variable, {}};
  zero.entries.push_back({0, "Zero", 0x0005, eds::AccessType::wo, std::nullopt, true, std::nullopt,
                          std::nullopt, std::nullopt});
  sheet.objects = {type, identity, cobId, zero, weight};
  return sheet;
}

TEST(EdsRoundTrip, WhatIsWrittenReadsBackAsTheModel) {
  const eds::DataSheet sheet = sample();
  const std::string text = eds::writeDataSheet(sheet);
  auto read = eds::readDataSheet(text);
  // The message after << is built only when the assertion fails, so std::get of the ReadError runs
  // only when reading gave no DataSheet.
  ASSERT_TRUE(std::holds_alternative<eds::DataSheet>(read))
      << eds::describe(std::get<eds::ReadError>(read), "written") << "\n"
      << text;
  // Whole models are compared, so any field the writer drops or the reader changes fails here.
  EXPECT_EQ(std::get<eds::DataSheet>(read), sheet) << text;
}

TEST(EdsRoundTrip, WritesTheSectionsCiA306Names) {
  const std::string text = eds::writeDataSheet(sample());
  // Each block is searched as one substring, so its keys must come together and in this order;
  // 0x1000 and 0x1018 are expected as mandatory, 0x1800 as optional, 0x2003 and 0x3004 as
  // manufacturer objects.
  for (const char* expected :
       {"[MandatoryObjects]\nSupportedObjects=2\n1=0x1000\n2=0x1018\n",
        "[OptionalObjects]\nSupportedObjects=1\n1=0x1800\n",
        "[ManufacturerObjects]\nSupportedObjects=2\n1=0x2003\n2=0x3004\n",
        "[1018]\nParameterName=Identity object\nObjectType=0x9\nSubNumber=0x2\n",
        "[1018sub1A]\nParameterName=Serial number\nObjectType=0x7\nDataType=0x0007\n"
        "AccessType=ro\nPDOMapping=0\nLowLimit=0x1\nHighLimit=0xFFFF\n",
        "[3004]\nParameterName=Net weight\nObjectType=0x7\nDataType=0x0008\nAccessType=ro\n"
        "DefaultValue=0\nPDOMapping=1\nUnit=kg\n",
        "[2003]\nParameterName=Zero\nObjectType=0x7\nDataType=0x0005\nAccessType=wo\n"
        "PDOMapping=1\n"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nnot in\n" << text;
  }
}

}  // namespace
