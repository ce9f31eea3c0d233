// The recent samples of one signal and what they say: mean, standard deviation, minimum,
// maximum and drift per minute over a moving window, and whether the signal has settled. The
// samples are kept in a ring of fixed capacity, so the memory stays bounded however long the
// monitor runs. No Qt.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace can_monitor {

struct Sample {
  double seconds = 0;  // since the monitor started
  double value = 0;
};

struct WindowStatistics {
  size_t count = 0;
  double mean = 0;
  double standardDeviation = 0;  // of the samples (population)
  double minimum = 0;
  double maximum = 0;
  double driftPerMinute = 0;  // slope of the least-squares line through the samples, per minute
};

class SignalHistory {
 public:
  // 10 minutes at 100 samples per second.
  static constexpr size_t kDefaultCapacity = 60000;

  explicit SignalHistory(size_t capacity = kDefaultCapacity);

  // A new sample; samples come in time order. When the ring is full the oldest one goes.
  void add(Sample sample);
  void clear();
  size_t size() const;
  size_t capacity() const;

  // The samples of the last `seconds` (from the newest sample's time back), oldest first.
  std::vector<Sample> window(double seconds) const;
  // Over the last `seconds`; nothing without samples there.
  std::optional<WindowStatistics> statistics(double seconds) const;
  // True when the samples of the last second, at least two of them, lie within `scatter` of
  // each other (maximum minus minimum below it).
  bool settled(double scatter) const;

 private:
  // The i-th kept sample, oldest first.
  const Sample& at(size_t i) const;
  // The position (oldest first) of the first sample of the last `seconds`.
  size_t firstWithin(double seconds) const;

  std::vector<Sample> ring_;  // grows to the capacity, then the oldest is overwritten
  size_t capacity_;
  size_t oldest_ = 0;
};

}  // namespace can_monitor
