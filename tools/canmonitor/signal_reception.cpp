/*
 * Connects the driver to the signal board. setUpNode works through transmit PDOs 1 to 4. For each
 * one it takes the layout from the EDS, or reads the mapping from the node by SDO, then installs
 * reception in the driver with that mapping. Only after that does it hand the layout to the board,
 * collecting one problem text per failed PDO. received turns each PDO event into board samples,
 * timed in seconds from the steady clock since construction.
 */
#include "signal_reception.h"

#include <exception>
#include <variant>

#include "CANopenException.h"
#include "CANopenMaster.h"
#include "cia301/objects.h"
#include "drivers/canopen.h"
#include "rq730/objects.h"
#include "text_number/unsigned_number.h"

namespace can_monitor {
namespace {

// The driver's completion code of an SDO transfer the node aborted with 0x06020000, "object does
// not exist": the driver gives every CiA 301 abort code a code of its own that never changes.
constexpr uint16_t kNoObjectCompletion = 0x3408;

// Rethrows the stored exception to reach its message; anything not derived from std::exception
// gets a fixed text.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Rebuilds the mapping entries from a layout, with bits = bytes * 8; for example, a 2-byte signal
// maps as 16 bits.
std::vector<uint32_t> entriesOf(const PdoLayout& layout) {
  std::vector<uint32_t> entries;
  for (const Signal& signal : layout.signals) {
    entries.push_back(cia301::pdoMappingEntry(signal.index, signal.subIndex,
                                              static_cast<uint8_t>(signal.bytes * 8)));
  }
  return entries;
}

}  // namespace

SignalReception::SignalReception(TCANopenMaster& master, PdoVariables& variables,
                                 SignalBoard& board, const eds::DataSheet* eds)
    : master_(master), variables_(variables), board_(board), eds_(eds) {}

SignalsSetUp SignalReception::setUpNode(uint8_t node) {
  SignalsSetUp result;
  for (uint8_t num = 1; num <= 4; ++num) {
    const std::string pdo = "PDO " + std::to_string(num) + ": ";
    std::optional<PdoLayout> layout;
    // With an EDS the node's mapping is not read here. A PDO the EDS does not list comes back
    // empty and is skipped below without a problem.
    if (eds_ != nullptr) {
      auto fromEds = layoutFromEds(*eds_, node, num);
      if (const auto* wrong = std::get_if<std::string>(&fromEds)) {
        result.problems.push_back(pdo + *wrong);
        continue;
      }
      layout = std::move(std::get<std::optional<PdoLayout>>(fromEds));
    } else {
      std::vector<uint32_t> entries;
      try {
        entries = readTpdoMapping(master_, node, num);
      } catch (const ECANopenException& e) {
        // A PDO the node does not have: its mapping object does not exist. Not a fault.
        if (e.Code() != kNoObjectCompletion) result.problems.push_back(pdo + e.what());
        continue;
      } catch (...) {
        result.problems.push_back(pdo + describe(std::current_exception()));
        continue;
      }
      // No EDS exists in this branch, so names and types fall back to the address and the bit
      // width.
      auto fromNode = layoutFromMapping(node, num, entries, nullptr);
      if (const auto* wrong = std::get_if<std::string>(&fromNode)) {
        result.problems.push_back(pdo + *wrong);
        continue;
      }
      layout = std::move(std::get<PdoLayout>(fromNode));
    }
    // A PDO that maps nothing is neither installed nor put on the board.
    if (!layout || layout->signals.empty()) continue;
    try {
      // Reception is installed before the board learns the layout. The board then only decodes
      // PDOs the driver delivers, and a failed installation leaves any earlier layout of the PDO
      // in place.
      installTpdoReception(master_, node, num, entriesOf(*layout), variables_);
    } catch (...) {
      result.problems.push_back(pdo + describe(std::current_exception()));
      continue;
    }
    board_.setLayout(std::move(*layout));
    result.pdos.push_back(num);
  }
  // Read even when every PDO failed. An unknown division is passed as nothing, which removes any
  // division the board held for the node.
  result.division = readDivision(node);
  board_.setDivision(node, result.division);
  return result;
}

std::optional<std::string> SignalReception::addMapping(uint8_t node, uint8_t num,
                                                       const std::vector<uint32_t>& entries) {
  // Unlike the setup from the node, this one uses the EDS, when there is one, to name the signals.
  auto layout = layoutFromMapping(node, num, entries, eds_);
  if (auto* wrong = std::get_if<std::string>(&layout)) return *wrong;
  board_.setLayout(std::move(std::get<PdoLayout>(layout)));
  return std::nullopt;
}

void SignalReception::received(uint8_t node, uint8_t num) {
  // Guards the index into `variables_`; num - 1 turns PDO 1..4 into 0..3.
  if (num < 1 || num > 4 || node >= variables_.size()) return;
  // Board time is the steady-clock interval since construction, so wall-clock jumps do not reorder
  // the history.
  const std::chrono::duration<double> since = std::chrono::steady_clock::now() - start_;
  board_.receive(node, num, variables_[node][num - 1U], since.count(),
                 std::chrono::system_clock::now());
}

std::optional<double> SignalReception::readDivision(uint8_t node) {
  try {
    uint8_t division = 0;
    // Any failure of the SDO read is ignored and falls through to the EDS. A division of 0 is also
    // treated as unknown.
    master_.SDOupload(node, {rq730::kDivision, 0, KCO_TYPE_U8, &division});
    if (division != 0) return division;
  } catch (...) {
  }
  if (eds_ == nullptr) return std::nullopt;
  const eds::Entry* entry = eds_->entry(rq730::kDivision, 0);
  if (entry == nullptr || !entry->defaultValue) return std::nullopt;
  // Limited to 0xFF, the range of the one-byte object read above; a parse failure or 0 gives
  // nothing.
  const auto value =
      text_number::parseUnsigned(*entry->defaultValue, 0xFF, text_number::Plain::decimalOrOctal);
  if (!value || *value == 0) return std::nullopt;
  return static_cast<double>(*value);
}

}  // namespace can_monitor
