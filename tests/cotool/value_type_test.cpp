// cotool's values by type: how a number received is printed and how a typed value becomes the
// bytes sent, for the types the driver library moves only as unsigned numbers.
#include "value_type.h"

#include <gtest/gtest.h>

namespace {

using cotool::ValueType;

TEST(CotoolValues, PrintsEachTypeFromTheBytesReceived) {
  // Unsigned types print in decimal and in hex padded to their width (0x012C for u16). Signed
  // types extend the sign from their width, so i8 0xFB is -5. real32 reads the raw bits as a
  // float.
  struct Case {
    ValueType type;
    uint32_t raw;
    const char* printed;
  };
  for (const Case& c :
       {Case{ValueType::u8, 0xFA, "250 (0xFA)"}, Case{ValueType::u16, 0x012C, "300 (0x012C)"},
        Case{ValueType::u32, 0x045A1479, "73012345 (0x045A1479)"}, Case{ValueType::i8, 0xFB, "-5"},
        Case{ValueType::i8, 0x7F, "127"}, Case{ValueType::i16, 0x8000, "-32768"},
        Case{ValueType::i16, 0x04D3, "1235"}, Case{ValueType::i32, 0xFFFFFFFF, "-1"},
        Case{ValueType::real32, 0x449A5000, "1234.5"}, Case{ValueType::real32, 0x00000000, "0"},
        Case{ValueType::boolean, 1, "1 (true)"}}) {
    // The expected text is printed on a mismatch.
    EXPECT_EQ(cotool::formatNumber(c.type, c.raw), c.printed) << c.printed;
  }
}

// Out-of-range text gives no bytes: 256 for u8, -1 for u32, -129 and 128 for i8. Negatives become
// two's complement in their own width, so i16 -2 is 0xFFFE. Hex text is accepted, inf is refused,
// and text has no numeric form.
TEST(CotoolValues, ParsesTypedValuesIntoTheBytesSent) {
  struct Case {
    ValueType type;
    const char* text;
    std::optional<uint32_t> raw;
  };
  for (const Case& c :
       {Case{ValueType::u8, "255", 0xFF}, Case{ValueType::u8, "256", std::nullopt},
        Case{ValueType::u16, "0x1F4", 500}, Case{ValueType::u32, "-1", std::nullopt},
        Case{ValueType::i8, "-128", 0x80}, Case{ValueType::i8, "-129", std::nullopt},
        Case{ValueType::i8, "128", std::nullopt}, Case{ValueType::i16, "-2", 0xFFFE},
        Case{ValueType::i32, "-2147483648", 0x80000000},
        Case{ValueType::real32, "1234.5", 0x449A5000}, Case{ValueType::real32, "inf", std::nullopt},
        Case{ValueType::boolean, "2", std::nullopt}, Case{ValueType::text, "x", std::nullopt}}) {
    EXPECT_EQ(cotool::parseValue(c.type, c.text), c.raw) << c.text;
  }
}

TEST(CotoolValues, TypesOfTheEdsDataTypes) {
  // 0x0003, 0x0008 and 0x0009 are the CiA 301 codes for INTEGER16, REAL32 and VISIBLE_STRING.
  EXPECT_EQ(cotool::valueTypeOfDataType(0x0003), ValueType::i16);
  EXPECT_EQ(cotool::valueTypeOfDataType(0x0008), ValueType::real32);
  EXPECT_EQ(cotool::valueTypeOfDataType(0x0009), ValueType::text);
  EXPECT_EQ(cotool::valueTypeOfDataType(0x001B), std::nullopt);  // UNSIGNED64
  EXPECT_EQ(cotool::valueTypeOfDataType(0x000A), std::nullopt);  // OCTET_STRING
}

}  // namespace
