/*
 * Thins a window of samples for the chart, with times made relative to `newest`. When there are at
 * most two samples per bucket, all of them are kept. Otherwise the time span is cut into equal
 * buckets, and each bucket keeps its lowest and highest sample in time order.
 */
#include "plot_points.h"

namespace can_monitor {

std::vector<Sample> plotPoints(std::span<const Sample> samples, double newest, size_t buckets) {
  std::vector<Sample> points;
  // Example: 250 samples in 100 buckets is more than 200, so they are thinned; 150 samples are
  // kept whole. Zero buckets also keeps everything, which avoids the division by zero below.
  if (samples.size() <= 2 * buckets || buckets == 0) {
    points.reserve(samples.size());
    for (const Sample& s : samples) points.push_back({s.seconds - newest, s.value});
    return points;
  }
  points.reserve(2 * buckets);
  const double first = samples.front().seconds;
  const double span = samples.back().seconds - first;
  size_t k = 0;
  for (size_t bucket = 0; bucket < buckets && k < samples.size(); ++bucket) {
    const double end = first + span * static_cast<double>(bucket + 1) / static_cast<double>(buckets);
    // An empty stretch is skipped without moving k. The last bucket is never skipped and takes
    // every remaining sample, so rounding in `end` cannot drop the newest ones.
    if (samples[k].seconds > end && bucket + 1 != buckets) continue;  // nothing in this stretch
    const Sample* low = &samples[k];
    const Sample* high = &samples[k];
    for (; k < samples.size() && (samples[k].seconds <= end || bucket + 1 == buckets); ++k) {
      if (samples[k].value < low->value) low = &samples[k];
      if (samples[k].value > high->value) high = &samples[k];
    }
    // When the lowest and highest are the same sample, one point is written instead of two.
    const Sample* earlier = low->seconds <= high->seconds ? low : high;
    const Sample* later = earlier == low ? high : low;
    points.push_back({earlier->seconds - newest, earlier->value});
    if (later != earlier) points.push_back({later->seconds - newest, later->value});
  }
  return points;
}

}  // namespace can_monitor
