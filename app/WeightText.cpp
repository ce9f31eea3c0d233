#include "WeightText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

std::optional<QString> WeightText(float weight) {
  if (!std::isfinite(weight)) return std::nullopt;
  // A float widens exactly to double; std::round takes halves away from zero, and the rounded
  // value is a whole number that "%.0f" prints exactly (also far beyond 64-bit integers).
  double rounded = std::round(static_cast<double>(weight));
  if (rounded == 0.0) rounded = 0.0;  // drops the sign of -0
  char text[64];
  // Whole numbers within 64 bits print as integers, with the same digits: printf's
  // floating-point path is far larger code, and this runs for every weight.
  constexpr double kLimit = 9007199254740992.0;  // 2^53: every whole double below is exact
  if (std::fabs(rounded) < kLimit) {
    const auto end = std::to_chars(text, text + sizeof text, static_cast<long long>(rounded)).ptr;
    return QString::fromLatin1(text, static_cast<qsizetype>(end - text));
  }
  std::snprintf(text, sizeof text, "%.0f", rounded);
  return QString::fromLatin1(text);
}
