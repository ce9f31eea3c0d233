// The bit rates CiA 301 lists for a CANopen network, in bit/s. The rates an operator is offered
// and the rates the link helper sets are these, so that a rate offered is a rate set.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace cia301 {

inline constexpr std::array<uint32_t, 8> kBitRates = {10000,  20000,  50000,  125000,
                                                      250000, 500000, 800000, 1000000};

constexpr bool isBitRate(uint32_t bitrate) {
  return std::find(kBitRates.begin(), kBitRates.end(), bitrate) != kBitRates.end();
}

}  // namespace cia301
