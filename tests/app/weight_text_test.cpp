/*
 * Checks that WeightText gives the whole-number text of a float rounded half away from zero,
 * matching what printf's "%.0f" prints for that rounded value, never "-0", and gives no text for
 * NaN or either infinity. A fixed table pins halves, values near 2^24, 2^53 and 2^63, and the
 * largest float. A sweep then compares every power of two from 2^-2 to 2^127, its two neighbours
 * and 1.5 times it against snprintf.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "WeightText.h"

TEST(WeightText, RoundsHalvesAwayFromZeroWithoutNegativeZero) {
  const struct {
    float weight;
    const char* text;
  } cases[] = {
      {0.0F, "0"},        {-0.0F, "0"},       {-0.3F, "0"},     {-0.5F, "-1"},
      {0.5F, "1"},        {0.49999997F, "0"}, {2.5F, "3"},      {-2.5F, "-3"},
      {12.5F, "13"},      {-12.5F, "-13"},    {1234.4F, "1234"}, {-40000.0F, "-40000"},
      {16777216.0F, "16777216"},
      {9007198717870080.0F, "9007198717870080"},     // the largest float below 2^53
      {-9007199254740992.0F, "-9007199254740992"},   // 2^53
      {9223371487098961920.0F, "9223371487098961920"},  // the largest float below 2^63
      {-9223372036854775808.0F, "-9223372036854775808"},
      {3.4028235e38F, "340282346638528859811704183484516925440"},
  };
  for (const auto& c : cases) {
    const auto text = WeightText(c.weight);
    ASSERT_TRUE(text.has_value()) << c.weight;
    EXPECT_EQ(text->toStdString(), c.text) << c.weight;
  }
}

TEST(WeightText, NoTextForValuesThatAreNoNumber) {
  EXPECT_FALSE(WeightText(std::numeric_limits<float>::quiet_NaN()).has_value());
  EXPECT_FALSE(WeightText(std::numeric_limits<float>::infinity()).has_value());
  EXPECT_FALSE(WeightText(-std::numeric_limits<float>::infinity()).has_value());
}

// Every magnitude from the smallest to the largest float, halves and their neighbours: the
// text is what "%.0f" prints for the value rounded half away from zero.
TEST(WeightText, PrintsWhatPrintfPrints) {
  // Starting at 2^-2 covers 0.25, 0.375 and their negatives, which all round to zero; 2^-1 brings
  // the halves 0.5 and 0.75.
  for (int exponent = -2; exponent < 128; ++exponent) {
    const float power = std::ldexp(1.0F, exponent);
    for (const float weight : {power, std::nextafter(power, 0.0F),
                               std::nextafter(power, std::numeric_limits<float>::max()),
                               power * 1.5F, -power, -power * 1.5F}) {
      if (!std::isfinite(weight)) continue;
      char expected[64];
      // Every float converts to double exactly, so std::round sees the same value WeightText gets
      // and rounds halves away from zero as the table expects.
      double rounded = std::round(static_cast<double>(weight));
      // -0.0 compares equal to 0.0, so this turns the negative zero std::round gives for -0.25
      // into +0, which "%.0f" prints as "0" rather than "-0".
      if (rounded == 0.0) rounded = 0.0;
      std::snprintf(expected, sizeof expected, "%.0f", rounded);
      EXPECT_EQ(WeightText(weight)->toStdString(), expected) << weight;
    }
  }
}
