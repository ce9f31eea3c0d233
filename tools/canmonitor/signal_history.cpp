/*
 * A ring buffer of one signal's samples. add appends until the capacity is reached, then
 * overwrites the oldest slot and advances `oldest_`. at() maps a position counted from the oldest
 * into the ring. firstWithin bisects on time to find where the last `seconds` begin, and window,
 * statistics and settled each scan from there to the newest sample.
 */
#include "signal_history.h"

#include <algorithm>
#include <cmath>

namespace can_monitor {

// A capacity of at least 1 keeps the modulo in add from dividing by zero.
SignalHistory::SignalHistory(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

void SignalHistory::add(Sample sample) {
  if (ring_.size() < capacity_) {
    ring_.push_back(sample);
    return;
  }
  ring_[oldest_] = sample;
  // Example: at capacity 3 holding a, b and c, adding d overwrites slot 0 and `oldest_` becomes 1,
  // so at(0) is b and at(2) is d.
  oldest_ = (oldest_ + 1) % capacity_;
}

void SignalHistory::clear() {
  ring_.clear();
  oldest_ = 0;
}

size_t SignalHistory::size() const { return ring_.size(); }
size_t SignalHistory::capacity() const { return capacity_; }

const Sample& SignalHistory::at(size_t i) const { return ring_[(oldest_ + i) % ring_.size()]; }

size_t SignalHistory::firstWithin(double seconds) const {
  if (ring_.empty()) return 0;
  // The window ends at the newest sample's time, not at the present. A signal that stopped
  // arriving still shows its last stretch.
  const double from = at(ring_.size() - 1).seconds - seconds;
  // Samples come in time order: the first one at or after `from` by bisection.
  size_t low = 0, high = ring_.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (at(middle).seconds < from) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

std::vector<Sample> SignalHistory::window(double seconds) const {
  std::vector<Sample> samples;
  for (size_t i = firstWithin(seconds); i < ring_.size(); ++i) samples.push_back(at(i));
  return samples;
}

std::optional<WindowStatistics> SignalHistory::statistics(double seconds) const {
  const size_t first = firstWithin(seconds);
  if (first >= ring_.size()) return std::nullopt;
  WindowStatistics result;
  // Non-empty here, so the division by n below is safe.
  result.count = ring_.size() - first;
  result.minimum = result.maximum = at(first).value;
  double sumValues = 0, sumSeconds = 0;
  for (size_t i = first; i < ring_.size(); ++i) {
    const Sample& sample = at(i);
    sumValues += sample.value;
    sumSeconds += sample.seconds;
    result.minimum = std::min(result.minimum, sample.value);
    result.maximum = std::max(result.maximum, sample.value);
  }
  const auto n = static_cast<double>(result.count);
  result.mean = sumValues / n;
  const double meanSeconds = sumSeconds / n;
  // Deviations from the means: no cancellation however large the values or times are.
  double squares = 0, covariance = 0, secondsSquares = 0;
  for (size_t i = first; i < ring_.size(); ++i) {
    const double dv = at(i).value - result.mean;
    const double dt = at(i).seconds - meanSeconds;
    squares += dv * dv;
    covariance += dt * dv;
    secondsSquares += dt * dt;
  }
  // Divides by n, not n - 1, which gives the population deviation.
  result.standardDeviation = std::sqrt(squares / n);
  // Least-squares slope in units per second, times 60. Example: values rising 0.5 per second give
  // 30 per minute. When every sample has the same time the slope is undefined and 0 is reported.
  result.driftPerMinute = secondsSquares > 0 ? covariance / secondsSquares * 60.0 : 0.0;
  return result;
}

bool SignalHistory::settled(double scatter) const {
  const size_t first = firstWithin(1.0);
  // firstWithin never exceeds the size, so this subtraction cannot wrap. A single sample cannot
  // show scatter, so it never counts as settled.
  if (ring_.size() - first < 2) return false;
  double low = at(first).value, high = low;
  for (size_t i = first + 1; i < ring_.size(); ++i) {
    low = std::min(low, at(i).value);
    high = std::max(high, at(i).value);
  }
  return high - low < scatter;
}

}  // namespace can_monitor
