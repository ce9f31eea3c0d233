/*
 * Owns kPdos Pdo objects built from factory settings and turns them into frames. mappedData reads
 * each mapped object from the dictionary and fits it to the mapped length, and tick, onSync and
 * deadline hand those bytes to each Pdo. Only the first present() PDOs take part, a count read
 * from the live faults on every call, so lowering the tpdo-count fault silences the later ones
 * without changing their settings.
 */
#include "rq730sim/transmit_pdos.h"

#include <algorithm>
#include <variant>

#include "cia301/cob_id.h"
#include "cia301/objects.h"
#include "rq730/objects.h"

namespace rq730sim {
namespace {

// Default mapping as the module leaves the factory (type 255, event timer 1000 ms): PDO 1 the
// legal weight with its signature, PDO 2 the zero indication with its signature, PDO 3 the
// unrounded weight, PDO 4 not valid and empty.
PdoSettings factoryDefaults(int k, uint8_t nodeId) {
  PdoSettings settings;
  // The COB-ID uses the PDO number 1..4, so k 0..3 gives PDOs 1..4.
  settings.cobId = cia301::tpdoCobId(static_cast<unsigned>(k + 1), nodeId);
  settings.transmissionType = cia301::kTransmissionEventProfile;
  settings.eventTimer = 1000;
  switch (k) {
    case 0:
      settings.count = 2;
      settings.entries = {cia301::pdoMappingEntry(rq730::kLegalWeight, 0, 16),
                          cia301::pdoMappingEntry(rq730::kLegalWeightSignature, 0, 16)};
      break;
    case 1:
      settings.count = 2;
      settings.entries = {cia301::pdoMappingEntry(rq730::kZeroIndication, 0, 8),
                          cia301::pdoMappingEntry(rq730::kZeroIndicationSignature, 0, 16)};
      break;
    case 2:
      settings.count = 1;
      settings.entries = {cia301::pdoMappingEntry(rq730::kUnroundedNetWeight, 0, 32)};
      break;
    default:
      // k 3 and any higher k get the invalid bit in the COB-ID and no event timer.
      settings.cobId |= cia301::kCobIdInvalid;
      settings.eventTimer = 0;
      break;
  }
  return settings;
}

}  // namespace

TransmitPdos::TransmitPdos(const ObjectDictionary& dictionary, const Faults& faults, uint8_t nodeId)
    : dictionary_(dictionary), faults_(faults) {
  // All kPdos PDOs are always built; the fault only limits how many are used.
  for (int k = 0; k < kPdos; ++k) pdos_.emplace_back(factoryDefaults(k, nodeId));
}

// Clamped again because faults() lets any value be set while the simulator runs.
int TransmitPdos::present() const { return std::clamp(faults_.tpdoCount, 0, kPdos); }

void TransmitPdos::reset() {
  for (Pdo& pdo : pdos_) pdo.reset();
}

void TransmitPdos::start() {
  for (Pdo& pdo : pdos_) pdo.start();
}

Bytes TransmitPdos::mappedData(const Pdo& pdo) const {
  Bytes data;
  const PdoSettings& settings = pdo.settings();
  for (int k = 0; k < settings.count; ++k) {
    const uint32_t entry = settings.entries[static_cast<std::size_t>(k)];
    auto value = dictionary_.read(cia301::mappedIndex(entry), cia301::mappedSubIndex(entry));
    // When the read yields no bytes, the entry is filled with zeros below.
    Bytes part = std::holds_alternative<Bytes>(value) ? std::get<Bytes>(value) : Bytes{};
    // Fitted to the mapped length in whole bytes: a 16-bit entry over a 4-byte value keeps the
    // first 2 bytes, and 12 bits give 1 byte.
    part.resize(cia301::mappedBits(entry) / 8, 0);
    data.insert(data.end(), part.begin(), part.end());
  }
  return data;
}

void TransmitPdos::tick(Duration now, FrameSink& sink) {
  for (int k = 0; k < present(); ++k) {
    Pdo& pdo = at(k);
    // The Pdo decides from the current time and the current mapped bytes whether it sends.
    if (auto frame = pdo.poll(now, mappedData(pdo))) sink.send(*frame);
  }
}

void TransmitPdos::onSync(Duration now, FrameSink& sink) {
  for (int k = 0; k < present(); ++k) {
    Pdo& pdo = at(k);
    if (auto frame = pdo.sync(now, mappedData(pdo))) sink.send(*frame);
  }
}

std::optional<Duration> TransmitPdos::deadline(Duration now) const {
  std::optional<Duration> next;
  for (int k = 0; k < present(); ++k) {
    const Pdo& pdo = pdos_[static_cast<std::size_t>(k)];
    // Uses the mapped values as they are now; a later change of a value is covered by the weight
    // model's nextChange in the simulator.
    next = protocol_core::earliest(next, pdo.due(now, mappedData(pdo)));
  }
  return next;
}

bool TransmitPdos::watchingValues() const {
  for (int k = 0; k < present(); ++k) {
    const Pdo& pdo = pdos_[static_cast<std::size_t>(k)];
    // Invalid PDOs and those with no mapped entries cannot react to a change of value.
    if (pdo.valid() && pdo.settings().count != 0 && pdo.eventDriven()) return true;
  }
  return false;
}

}  // namespace rq730sim
