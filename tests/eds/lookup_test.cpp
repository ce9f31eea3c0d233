// Objects named the way a user names them: ParameterName or number.
#include "eds/lookup.h"

#include <gtest/gtest.h>

namespace {

// Three objects. Both records have a sub 0 named "Highest sub-index supported", so that name is
// ambiguous. The variable and its only entry share the name "Net weight". Every entry has data
// type 0x0007.
eds::DataSheet sheet() {
  eds::DataSheet result;
  // Builds an entry with the given sub-index and name; only these and the data type are set.
  auto entry = [](uint8_t sub, const char* name) {
    eds::Entry e;
    e.subIndex = sub;
    e.parameterName = name;
    e.dataType = 0x0007;
    return e;
  };
  result.objects.push_back({0x1018,
                            "Identity object",
                            cia301::ObjectCode::record,
                            {entry(0, "Highest sub-index supported"), entry(4, "Serial number")}});
  result.objects.push_back({0x1800,
                            "TPDO1 communication parameter",
                            cia301::ObjectCode::record,
                            {entry(0, "Highest sub-index supported"), entry(1, "COB-ID")}});
  result.objects.push_back(
      {0x3004, "Net weight", cia301::ObjectCode::variable, {entry(0, "Net weight")}});
  return result;
}

TEST(EdsLookup, FindsOneNameIgnoringCase) {
  const eds::DataSheet s = sheet();
  // Matching ignores case; Found points at both the object and the entry.
  auto found = eds::findByName(s, "SERIAL number");
  ASSERT_TRUE(std::holds_alternative<eds::Found>(found));
  EXPECT_EQ(std::get<eds::Found>(found).object->index, 0x1018);
  EXPECT_EQ(std::get<eds::Found>(found).entry->subIndex, 4);

  // The name matches both the variable and its entry, and this is one hit, not two.
  found = eds::findByName(s, "net weight");  // a variable: its object and its entry
  ASSERT_TRUE(std::holds_alternative<eds::Found>(found));
  EXPECT_EQ(std::get<eds::Found>(found).entry->subIndex, 0);

  found = eds::findByName(s, "identity object");  // a record as a whole
  ASSERT_TRUE(std::holds_alternative<eds::Found>(found));
  // A name matching only a record's own name has no entry.
  EXPECT_EQ(std::get<eds::Found>(found).entry, nullptr);
}

TEST(EdsLookup, SaysWhyANameFindsNoneOrMany) {
  const eds::DataSheet s = sheet();
  // An ambiguous name lists each match as index and sub, and asks for the number instead.
  auto found = eds::findByName(s, "Highest sub-index supported");
  ASSERT_TRUE(std::holds_alternative<std::string>(found));
  EXPECT_EQ(
      std::get<std::string>(found),
      "'Highest sub-index supported' names 2 objects: 0x1018sub0 0x1800sub0; give the number");
  found = eds::findByName(s, "weight");
  ASSERT_TRUE(std::holds_alternative<std::string>(found));
  // A name that matches nothing lists similar names: "weight" occurs inside "Net weight", while
  // "mass" occurs in none and gets no list.
  EXPECT_EQ(std::get<std::string>(found),
            "no object named 'weight' in the EDS (similar: Net weight)");
  found = eds::findByName(s, "mass");
  EXPECT_EQ(std::get<std::string>(found), "no object named 'mass' in the EDS");
  // A shortened name does not count as a match.
  found = eds::findByName(s, "Net weigh");  // no prefix match: the whole name
  EXPECT_TRUE(std::holds_alternative<std::string>(found));
}

TEST(EdsLookup, ParsesNumbers) {
  struct Case {
    const char* text;
    std::optional<uint16_t> index;
    std::optional<uint8_t> sub;
  };
  // The sub-index is read as hex with or without 0x, and "sub" ignores case, so SUB1A is 0x1A and
  // sub100 is 0x100, which does not fit 8 bits. An index above 0xFFFF, a "sub" with no digits, a
  // name and an empty text give nothing.
  for (const Case& c :
       {Case{"0x3004", 0x3004, std::nullopt}, Case{"12292", 0x3004, std::nullopt},
        Case{"0x1018sub4", 0x1018, 4}, Case{"0x1A00SUB1A", 0x1A00, 0x1A},
        Case{"0x1018sub0x4", 0x1018, 4}, Case{"0x10000", std::nullopt, std::nullopt},
        Case{"0x1018sub100", std::nullopt, std::nullopt},
        Case{"0x1018sub", std::nullopt, std::nullopt},
        Case{"Serial number", std::nullopt, std::nullopt}, Case{"", std::nullopt, std::nullopt}}) {
    const auto address = eds::parseAddress(c.text);
    // Presence is asserted first, so refused texts stop at the continue without their values being
    // read.
    ASSERT_EQ(address.has_value(), c.index.has_value()) << c.text;
    if (!address) continue;
    EXPECT_EQ(address->index, *c.index) << c.text;
    EXPECT_EQ(address->subIndex, c.sub) << c.text;
  }
}

}  // namespace
