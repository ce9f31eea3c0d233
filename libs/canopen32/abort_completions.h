// The completion code the library gives for each SDO abort code CiA 301 defines (after
// kSdoAbortUnknown, 0x3400). The numbers are part of the library's interface: a pair never
// changes once given, and an abort code new to the list gets a number of its own, whatever its
// place in cia301::kSdoAborts.
#pragma once

#include <algorithm>
#include <array>
#include <utility>

#include "cia301/sdo_abort_codes.h"
#include "codes.h"

namespace canopen32 {

using cia301::SdoAbortCode;

inline constexpr std::array<std::pair<SdoAbortCode, Code>, 28> kAbortCompletions{{
    {SdoAbortCode::toggleNotAlternated, 0x3401},
    {SdoAbortCode::timedOut, 0x3402},
    {SdoAbortCode::unknownCommand, 0x3403},
    {SdoAbortCode::outOfMemory, 0x3404},
    {SdoAbortCode::unsupportedAccess, 0x3405},
    {SdoAbortCode::writeOnly, 0x3406},
    {SdoAbortCode::readOnly, 0x3407},
    {SdoAbortCode::noObject, 0x3408},
    {SdoAbortCode::notMappable, 0x3409},
    {SdoAbortCode::pdoLengthExceeded, 0x340A},
    {SdoAbortCode::parameterIncompatible, 0x340B},
    {SdoAbortCode::internalIncompatible, 0x340C},
    {SdoAbortCode::hardwareError, 0x340D},
    {SdoAbortCode::lengthMismatch, 0x340E},
    {SdoAbortCode::lengthTooHigh, 0x340F},
    {SdoAbortCode::lengthTooLow, 0x3410},
    {SdoAbortCode::noSubIndex, 0x3411},
    {SdoAbortCode::invalidValue, 0x3412},
    {SdoAbortCode::valueTooHigh, 0x3413},
    {SdoAbortCode::valueTooLow, 0x3414},
    {SdoAbortCode::maxBelowMin, 0x3415},
    {SdoAbortCode::resourceNotAvailable, 0x3416},
    {SdoAbortCode::generalError, 0x3417},
    {SdoAbortCode::cannotStore, 0x3418},
    {SdoAbortCode::localControl, 0x3419},
    {SdoAbortCode::deviceState, 0x341A},
    {SdoAbortCode::noObjectDictionary, 0x341B},
    {SdoAbortCode::noData, 0x341C},
}};

// Every abort code CiA 301 defines has exactly one completion code, each a number of its own
// above kSdoAbortUnknown within the SDO abort range.
constexpr bool abortCompletionsAreComplete() {
  for (const auto& info : cia301::kSdoAborts) {
    if (std::count_if(kAbortCompletions.begin(), kAbortCompletions.end(),
                      [&](const auto& pair) { return pair.first == info.code; }) != 1) {
      return false;
    }
  }
  for (const auto& completion : kAbortCompletions) {
    const Code code = completion.second;
    if (code <= kSdoAbortUnknown || code > 0x34FF) return false;
    if (std::count_if(kAbortCompletions.begin(), kAbortCompletions.end(),
                      [&](const auto& pair) { return pair.second == code; }) != 1) {
      return false;
    }
  }
  return kAbortCompletions.size() == cia301::kSdoAborts.size();
}
static_assert(abortCompletionsAreComplete());

}  // namespace canopen32
