/*
 * Keeps every decoded signal in one flat list ordered by node, PDO and mapping, and gives each PDO
 * the offset of its first signal in that list. setLayout rebuilds the list and the offsets.
 * receive decodes data with the stored layout and writes the k-th value to the signal at offset
 * plus k, updating its latest value, its history and the CSV. Two counters let readers skip work:
 * `generation_` moves on every change, and `layoutGeneration_` moves only when the list is
 * rebuilt.
 */
#include "signal_board.h"

namespace can_monitor {

SignalBoard::SignalBoard(size_t historyCapacity) : historyCapacity_(historyCapacity) {}

void SignalBoard::setLayout(PdoLayout layout) {
  const std::pair key{layout.node, layout.pdo};
  // `first` is set in the rebuild below, once the offsets of every PDO are known again.
  pdos_[key] = Pdo{std::move(layout), 0};
  // The signals again in the order of the PDOs, keeping those of the other PDOs with their
  // histories.
  std::vector<std::unique_ptr<BoardSignal>> previous = std::move(signals_);
  // Where each PDO's signals began in the old list. try_emplace keeps the lowest position, which
  // is the PDO's first signal.
  std::map<std::pair<uint8_t, uint8_t>, size_t> previousFirst;
  for (size_t k = 0; k < previous.size(); ++k) {
    const Signal& s = previous[k]->signal;
    previousFirst.try_emplace({s.node, s.pdo}, k);
  }
  signals_.clear();
  for (auto& [pdoKey, pdo] : pdos_) {
    const size_t first = signals_.size();
    const auto kept = previousFirst.find(pdoKey);
    for (size_t k = 0; k < pdo.layout.signals.size(); ++k) {
      // Only the PDO just set gets fresh signals with empty histories. Every other PDO moves its
      // old pointers over unchanged, at its old offset plus k, since its layout and signal count
      // did not change.
      if (pdoKey != key && kept != previousFirst.end()) {
        signals_.push_back(std::move(previous[kept->second + k]));
      } else {
        signals_.push_back(std::make_unique<BoardSignal>(
            BoardSignal{pdo.layout.signals[k], std::nullopt, SignalHistory(historyCapacity_)}));
      }
    }
    pdo.first = first;
  }
  ++generation_;
  ++layoutGeneration_;
}

void SignalBoard::setDivision(uint8_t node, std::optional<double> kilograms) {
  if (kilograms) {
    divisions_[node] = *kilograms;
  } else {
    divisions_.erase(node);
  }
  ++generation_;
}

std::optional<double> SignalBoard::division(uint8_t node) const {
  const auto found = divisions_.find(node);
  if (found == divisions_.end()) return std::nullopt;
  return found->second;
}

bool SignalBoard::receive(uint8_t node, uint8_t pdo, std::span<const uint8_t> data,
                          double seconds, std::chrono::system_clock::time_point at) {
  const auto found = pdos_.find({node, pdo});
  if (found == pdos_.end()) return false;
  const auto values = decode(found->second.layout, data);
  if (!values) return false;
  for (size_t k = 0; k < values->size(); ++k) {
    // decode gives one value per signal of the layout, so first + k stays within this PDO's run of
    // signals.
    BoardSignal& target = *signals_[found->second.first + k];
    const double value = (*values)[k];
    target.latest = value;
    target.history.add({seconds, value});
    if (csv_ != nullptr) csv_->row(at, target.signal, value);
  }
  ++generation_;
  return true;
}

// A linear scan over every node, so a match on a lower node number wins.
std::optional<size_t> SignalBoard::find(uint16_t index, uint8_t subIndex) const {
  for (size_t k = 0; k < signals_.size(); ++k) {
    if (signals_[k]->signal.index == index && signals_[k]->signal.subIndex == subIndex) return k;
  }
  return std::nullopt;
}

}  // namespace can_monitor
