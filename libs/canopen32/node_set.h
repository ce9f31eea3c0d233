// The nodes a service has something running for, so that its timers visit those alone instead
// of all 127 node slots at every loop.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "service_context.h"

namespace canopen32 {

class NodeSet {
 public:
  void add(uint8_t node) { words_[node / 64] |= bitOf(node); }
  void remove(uint8_t node) { words_[node / 64] &= ~bitOf(node); }
  void clear() { words_.fill(0); }
  // Calls `visit(node)` for each node in ascending order; `visit` may add or remove nodes (a
  // node it adds ahead may or may not be visited).
  template <typename Visit>
  void forEach(Visit&& visit) const {
    for (size_t word = 0; word < words_.size(); ++word) {
      for (uint64_t bits = words_[word]; bits != 0; bits &= bits - 1) {
        visit(static_cast<uint8_t>(word * 64 + static_cast<size_t>(std::countr_zero(bits))));
      }
    }
  }

 private:
  static uint64_t bitOf(uint8_t node) { return uint64_t{1} << (node % 64); }
  static_assert(kNodeSlots <= 128);
  std::array<uint64_t, 2> words_{};
};

}  // namespace canopen32
