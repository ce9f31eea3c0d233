// The module's object dictionary: which objects exist, their names, data types, units and
// access, and where each value lives (communication state, PDOs, weight model, parameters).
// The module's EDS is written from what is added here (module_data_sheet.cpp).
#include <algorithm>
#include <bit>
#include <string>
#include <string_view>
#include <type_traits>

#include "cia301/little_endian.h"
#include "cia301/objects.h"
#include "rq730/objects.h"
#include "rq730sim/simulator_impl.h"

namespace rq730sim {
namespace {

constexpr char kDeviceName[] = "RQ 730 weighing module";
constexpr uint32_t kDeviceType = 0x00000000;  // no standard device profile

// Matches only the first `count` transmit PDO communication and mapping indexes; receive PDO
// indexes never match. With count 2, base and base + 1 of each range qualify.
bool isPdoObject(uint16_t index, int count) {
  return (index >= cia301::kTpdoCommunicationBase &&
          index < cia301::kTpdoCommunicationBase + count) ||
         (index >= cia301::kTpdoMappingBase && index < cia301::kTpdoMappingBase + count);
}

// A value of `size` bytes as the dictionary holds it (little endian).
Bytes valueBytes(uint32_t value, std::size_t size) {
  Bytes bytes(size);
  cia301::putLe(bytes, value);
  return bytes;
}

// The CiA data type of the C++ type a value is kept in.
template <typename T>
constexpr cia301::DataType dataTypeOf() {
  using cia301::DataType;
  if constexpr (std::is_same_v<T, uint8_t>) return DataType::unsigned8;
  if constexpr (std::is_same_v<T, uint16_t>) return DataType::unsigned16;
  if constexpr (std::is_same_v<T, uint32_t>) return DataType::unsigned32;
  if constexpr (std::is_same_v<T, int16_t>) return DataType::integer16;
  if constexpr (std::is_same_v<T, float>) return DataType::real32;
}

template <typename T>
Bytes bytesOf(T value) {
  // Floats keep their IEEE bit pattern; integers are widened to 32 bits and then written into
  // sizeof(T) bytes.
  if constexpr (std::is_floating_point_v<T>) {
    return valueBytes(std::bit_cast<uint32_t>(value), sizeof(T));
  } else {
    return valueBytes(static_cast<uint32_t>(value), sizeof(T));
  }
}

Entry described(std::string name, cia301::DataType type, std::string unit) {
  Entry entry;
  entry.name = std::move(name);
  entry.dataType = type;
  entry.unit = std::move(unit);
  return entry;
}

template <typename T>
Entry constant(std::string name, T value, std::string unit = {}) {
  Entry entry = described(std::move(name), dataTypeOf<T>(), std::move(unit));
  entry.access = Access::constant;
  entry.size = sizeof(T);
  // The value is captured by copy, so every read returns the same bytes. Writes never reach it,
  // because checkWrite treats constant access as read-only.
  entry.read = [value] { return bytesOf(value); };
  return entry;
}

Entry text(std::string name, std::string_view value) {
  // size stays 0, meaning a text of any length. Its constant access makes checkWrite refuse
  // writes, and the zero size makes mappableBits refuse mapping.
  Entry entry = described(std::move(name), cia301::DataType::visibleString, {});
  entry.access = Access::constant;
  // The text is copied into the lambda, so the string_view passed in need not outlive the entry.
  entry.read = [value = Bytes(value.begin(), value.end())] { return value; };
  return entry;
}

template <typename T>
Entry readOnly(std::string name, std::function<T()> get, bool mappable = false,
               std::string unit = {}) {
  Entry entry = described(std::move(name), dataTypeOf<T>(), std::move(unit));
  entry.size = sizeof(T);
  // This flag covers transmit PDOs only; receivable stays false, so these values can't be written
  // through a receive PDO.
  entry.mappable = mappable;
  entry.read = [get = std::move(get)] { return bytesOf(get()); };
  return entry;
}

template <typename T>
Entry readWrite(std::string name, std::function<T()> get,
                std::function<std::optional<SdoAbortCode>(T)> set, std::string unit = {}) {
  // Built on readOnly, so read-write entries always start unmappable in either direction.
  Entry entry = readOnly<T>(std::move(name), std::move(get), false, std::move(unit));
  entry.access = Access::readWrite;
  entry.write = [set = std::move(set)](std::span<const uint8_t> data) {
    // Dictionary writes have already checked that data holds exactly sizeof(T) bytes. The
    // little-endian value is narrowed to T, so two bytes FE FF reach an int16_t setter as -2.
    return set(static_cast<T>(cia301::getLe(data)));
  };
  return entry;
}

}  // namespace

void Simulator::Impl::buildDictionary() {
  ObjectDictionary& od = dictionary;
  // Both gates capture this and read options and tpdos on every access, so they always reflect the
  // current options and present transmit PDO count without rebuilding the dictionary.
  od.setAccessGate([this](uint16_t index, uint8_t) -> std::optional<SdoAbortCode> {
    if (options.faults.missingObjects.contains(index)) return SdoAbortCode::noObject;
    // Every transmit PDO index up to kPdos is added below, but those beyond tpdos.present() answer
    // as missing objects.
    if (isPdoObject(index, kPdos) && !isPdoObject(index, tpdos.present())) {
      return SdoAbortCode::noObject;
    }
    return std::nullopt;
  });
  od.setWriteGate([this](uint16_t index, uint8_t) -> std::optional<SdoAbortCode> {
    // Refuses writes to transmit PDO objects only. The dictionary consults this gate after
    // existence, access and length have passed, so a read-only sub-index still reports readOnly
    // rather than parameterIncompatible.
    if (options.faults.rejectPdoConfig && isPdoObject(index, kPdos)) {
      return SdoAbortCode::parameterIncompatible;
    }
    return std::nullopt;
  });

  od.add(cia301::kDeviceTypeObject, 0, constant<uint32_t>("Device type", kDeviceType));
  od.add(cia301::kErrorRegisterObject, 0,
         readOnly<uint8_t>("Error register", [this] { return emcy.errorRegister(); }, true));
  od.add(cia301::kDeviceNameObject, 0, text("Manufacturer device name", kDeviceName));
  od.add(cia301::kGuardTimeObject, 0,
         readWrite<uint16_t>(
             "Guard time", [this] { return guarding.guardTime(); },
             [this](uint16_t value) -> std::optional<SdoAbortCode> {
               guarding.setGuardTime(value);
               return std::nullopt;
             },
             "ms"));
  od.add(cia301::kLifeTimeFactorObject, 0,
         readWrite<uint8_t>("Life time factor", [this] { return guarding.lifeTimeFactor(); },
                            [this](uint8_t value) -> std::optional<SdoAbortCode> {
                              guarding.setLifeTimeFactor(value);
                              return std::nullopt;
                            }));
  od.add(cia301::kHeartbeatTimeObject, 0,
         readWrite<uint16_t>(
             "Producer heartbeat time", [this] { return heartbeat.time(); },
             [this](uint16_t value) -> std::optional<SdoAbortCode> {
               heartbeat.setTime(value, now);
               return std::nullopt;
             },
             "ms"));
  const Parameters& p = options.parameters;
  od.addComposite(cia301::kIdentityObject, {"Identity object"});
  od.add(cia301::kIdentityObject, 0, constant<uint8_t>("Highest sub-index supported", 4));
  // The identity's values may be mapped into a transmit PDO, so that a master can have, say,
  // the serial number with every weight.
  const auto identity = [](std::string name, uint32_t value) {
    Entry entry = constant<uint32_t>(std::move(name), value);
    entry.mappable = true;
    return entry;
  };
  od.add(cia301::kIdentityObject, 1, identity("Vendor-ID", p.vendorId));
  od.add(cia301::kIdentityObject, 2, identity("Product code", p.productCode));
  od.add(cia301::kIdentityObject, 3, identity("Revision number", p.revision));
  od.add(cia301::kIdentityObject, 4, identity("Serial number", p.serialNumber));

  // Each pass adds transmit PDO k, whose mapping checks use `mappable`, and receive PDO k, whose
  // mapping checks use `receivable`.
  for (int k = 0; k < kPdos; ++k) {
    addPdoObjects(static_cast<uint16_t>(cia301::kTpdoCommunicationBase + k),
                  static_cast<uint16_t>(cia301::kTpdoMappingBase + k), tpdos.at(k), false);
    addPdoObjects(static_cast<uint16_t>(cia301::kRpdoCommunicationBase + k),
                  static_cast<uint16_t>(cia301::kRpdoMappingBase + k), rpdos.at(k), true);
  }

  // Zero command: writing 0 makes the current gross load the zero point.
  Entry zero = described("Zero command", cia301::DataType::unsigned8, {});
  zero.access = Access::writeOnly;
  zero.size = 1;
  // Lets a receive PDO map the zero command, so it can be written by PDO as well as by SDO.
  zero.receivable = true;
  zero.write = [this](std::span<const uint8_t> data) -> std::optional<SdoAbortCode> {
    // SDO writes arrive here with exactly one byte, since checkWrite compares against size 1. Any
    // value other than 0 is refused without touching the weight model.
    if (data[0] != 0) return SdoAbortCode::invalidValue;
    weight.zero();
    return std::nullopt;
  };
  od.add(rq730::kZeroCommand, 0, std::move(zero));

  // The weight values are read fresh from the weight model on each access and may be mapped into
  // transmit PDOs.
  od.add(rq730::kLegalWeight, 0,
         readOnly<int16_t>("Legal weight", [this] { return weight.legalWeight(); }, true,
                           "divisions"));
  od.add(rq730::kZeroIndication, 0,
         readOnly<uint8_t>("Zero indication", [this] { return weight.zeroIndication(); }, true));
  od.add(rq730::kLegalWeightSignature, 0,
         readOnly<uint16_t>("Legal weight signature", [this] { return weight.weightSignature(); },
                            true));
  od.add(rq730::kZeroIndicationSignature, 0,
         readOnly<uint16_t>("Zero indication signature",
                            [this] { return weight.zeroIndicationSignature(); }, true));
  od.add(rq730::kUnroundedNetWeight, 0,
         readOnly<float>("Unrounded net weight", [this] { return weight.unroundedKg(); }, true,
                         "kg"));

  // Scale parameters are copied from options.parameters when the dictionary is built and stay
  // fixed afterwards.
  od.add(rq730::kWeightUnit, 0, constant<uint8_t>("Weight unit", p.unit));
  od.add(rq730::kDivision, 0, constant<uint8_t>("Division", p.division, "kg"));
  od.add(rq730::kCapacity, 0, constant<uint16_t>("Capacity", p.capacity, "kg"));
  od.add(rq730::kAdjustmentCounter, 0,
         constant<uint16_t>("Adjustment counter", p.adjustmentCounter));
  od.add(rq730::kParameterChecksum, 0, constant<uint16_t>("Parameter checksum", p.checksum));
}

void Simulator::Impl::addPdoObjects(uint16_t communication, uint16_t mapping, Pdo& pdo,
                                    bool receive) {
  ObjectDictionary& od = dictionary;
  // The mapping check asks the dictionary at write time, with this PDO's direction. An entry then
  // counts for a receive PDO only if receivable, and for a transmit PDO only if mappable.
  Pdo::MappableBits mappable = [this, receive](uint16_t index, uint8_t subIndex) {
    return dictionary.mappableBits(index, subIndex, receive);
  };
  const std::string kind = receive ? "RPDO" : "TPDO";
  const uint16_t base = receive ? cia301::kRpdoCommunicationBase : cia301::kTpdoCommunicationBase;
  // Numbers count from 1, so communication index base + 1 is named "TPDO2 communication
  // parameter".
  const std::string number = std::to_string(communication - base + 1);
  od.addComposite(communication, {kind + number + " communication parameter"});
  // Sub-index 0 reports the event timer's sub-index as the highest. No sub-index 4 is added, so
  // find answers noSubIndex for it.
  od.add(communication, cia301::kPdoHighestSub,
         constant<uint8_t>("Highest sub-index supported", cia301::kPdoEventTimerSub));
  // The getters and setters keep a reference to pdo, so that Pdo must stay at its address for as
  // long as the dictionary is used.
  Entry cobId = readWrite<uint32_t>(
      "COB-ID used by " + kind, [&pdo] { return pdo.settings().cobId; },
      [&pdo](uint32_t v) { return pdo.writeCobId(v); });
  // The EDS then writes this COB-ID as $NODEID plus an offset instead of a fixed number.
  cobId.addsNodeId = true;
  od.add(communication, cia301::kPdoCobIdSub, std::move(cobId));
  od.add(communication, cia301::kPdoTransmissionTypeSub,
         readWrite<uint8_t>("Transmission type", [&pdo] { return pdo.settings().transmissionType; },
                            [&pdo](uint8_t v) { return pdo.writeTransmissionType(v); }));
  od.add(communication, cia301::kPdoInhibitTimeSub,
         readWrite<uint16_t>(
             "Inhibit time", [&pdo] { return pdo.settings().inhibitTime; },
             [&pdo](uint16_t v) { return pdo.writeInhibitTime(v); }, "x 100 us"));
  od.add(communication, cia301::kPdoEventTimerSub,
         readWrite<uint16_t>(
             "Event timer", [&pdo] { return pdo.settings().eventTimer; },
             [&pdo](uint16_t v) { return pdo.writeEventTimer(v); }, "ms"));
  od.addComposite(mapping, {kind + number + " mapping parameter"});
  // Writing sub-index 0 enables or changes a mapping; Pdo::writeCount checks the listed entries
  // against the dictionary through mappable.
  od.add(mapping, 0,
         readWrite<uint8_t>("Number of mapped application objects",
                            [&pdo] { return pdo.settings().count; },
                            [&pdo, mappable](uint8_t v) { return pdo.writeCount(v, mappable); }));
  // Mapping sub-indexes count from 1, and settings().entries counts from 0, hence sub - 1 in both
  // lambdas.
  for (int sub = 1; sub <= cia301::kMaxPdoMappedObjects; ++sub) {
    od.add(mapping, static_cast<uint8_t>(sub),
           readWrite<uint32_t>(
               "Application object " + std::to_string(sub),
               [&pdo, sub] { return pdo.settings().entries[static_cast<std::size_t>(sub - 1)]; },
               [&pdo, sub, mappable](uint32_t v) { return pdo.writeEntry(sub, v, mappable); }));
  }
}

}  // namespace rq730sim
