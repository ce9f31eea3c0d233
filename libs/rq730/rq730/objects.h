// The RQ 730 module's objects of the manufacturer area by index (all at sub-index 0), as the
// module's EDS names them.
#pragma once

#include <cstdint>

namespace rq730 {

inline constexpr uint16_t kZeroCommand = 0x2003;              // write 0: the gross load is zero
inline constexpr uint16_t kLegalWeight = 0x2100;              // net weight in divisions
inline constexpr uint16_t kZeroIndication = 0x2101;           // 1 within half a division of zero
inline constexpr uint16_t kLegalWeightSignature = 0x2200;     // signature of the legal weight
inline constexpr uint16_t kZeroIndicationSignature = 0x2201;  // signature of the zero indication
inline constexpr uint16_t kUnroundedNetWeight = 0x3004;       // net weight in kg, REAL32
inline constexpr uint16_t kWeightUnit = 0x3104;               // unit code of the weights
inline constexpr uint16_t kDivision = 0x3105;                 // scale interval in kg
inline constexpr uint16_t kCapacity = 0x3106;                 // maximum load in kg
inline constexpr uint16_t kAdjustmentCounter = 0x3107;        // adjustments made so far
inline constexpr uint16_t kParameterChecksum = 0x3108;        // checksum of the legal parameters

}  // namespace rq730
