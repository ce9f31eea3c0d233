/*
 * Checks parseUnsigned against a table: each text, limit and reading of plain digits must give
 * exactly the expected value or nothing. Rows probe the limit and one past it, overflow beyond 64
 * bits, 0x prefixes in every mode, and refusal of signs, spaces, trailing letters and bare
 * prefixes.
 */
#include "text_number/unsigned_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace {

using text_number::parseUnsigned;
using text_number::Plain;

// One row of the table: max is inclusive, and plain says how digits without a 0x prefix read;
// expected is nullopt when the text must be refused.
struct Case {
  std::string_view text;
  uint64_t max;
  Plain plain;
  std::optional<uint64_t> expected;
};

class UnsignedNumber : public testing::TestWithParam<Case> {};

TEST_P(UnsignedNumber, ReadsTheWholeTextWithinTheLimit) {
  const Case& c = GetParam();
  // Printing the text names the failing row, since the suite's parameter names are only indexes.
  EXPECT_EQ(parseUnsigned(c.text, c.max, c.plain), c.expected) << c.text;
}

// Under Plain::decimalOrOctal "010" gives 8 but "08" gives nothing, since 8 is no octal digit;
// under Plain::decimal the same "010" gives 10.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnsignedNumber,
    testing::Values(
        // Decimal and 0x hexadecimal, up to and including the limit.
        Case{"127", 127, Plain::decimal, 127}, Case{"128", 127, Plain::decimal, std::nullopt},
        Case{"0x7F", 127, Plain::decimal, 127}, Case{"0X7f", 127, Plain::decimal, 127},
        Case{"0x80", 127, Plain::decimal, std::nullopt}, Case{"010", 255, Plain::decimal, 10},
        Case{"4294967295", 0xFFFFFFFF, Plain::decimal, 0xFFFFFFFF},
        Case{"4294967296", 0xFFFFFFFF, Plain::decimal, std::nullopt},
        Case{"99999999999999999999", UINT64_MAX, Plain::decimal, std::nullopt},
        // Never a part, a sign, a space or a bare prefix.
        Case{"", 255, Plain::decimal, std::nullopt}, Case{"12a", 255, Plain::decimal, std::nullopt},
        Case{"-1", 255, Plain::decimal, std::nullopt},
        Case{"+1", 255, Plain::decimal, std::nullopt},
        Case{" 1", 255, Plain::decimal, std::nullopt},
        Case{"0x", 255, Plain::decimal, std::nullopt},
        Case{"0x-1", 255, Plain::decimal, std::nullopt}, Case{"0", 255, Plain::decimal, 0},
        // Plain hexadecimal, with or without the prefix.
        Case{"1F", 255, Plain::hexadecimal, 0x1F}, Case{"0x1F", 255, Plain::hexadecimal, 0x1F},
        Case{"100", 255, Plain::hexadecimal, std::nullopt},
        Case{"0x", 255, Plain::hexadecimal, std::nullopt},
        // A leading 0 is octal where the data sheet says so.
        Case{"010", 255, Plain::decimalOrOctal, 8},
        Case{"08", 255, Plain::decimalOrOctal, std::nullopt},
        Case{"0", 255, Plain::decimalOrOctal, 0}, Case{"0x10", 255, Plain::decimalOrOctal, 16},
        Case{"10", 255, Plain::decimalOrOctal, 10},
        Case{"0x", 255, Plain::decimalOrOctal, std::nullopt}));

}  // namespace
