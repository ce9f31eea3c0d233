// The points of a plotted window of samples: all of them when they are few, else the lowest and
// the highest of each of `buckets` equal stretches of time, in time order, so the line keeps its
// envelope (every spike) while the chart draws a bounded number of points however long the
// window and however fast the signal.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "signal_history.h"

namespace can_monitor {

// Times relative to `newest` (seconds, 0 and below).
std::vector<Sample> plotPoints(std::span<const Sample> samples, double newest, size_t buckets);

}  // namespace can_monitor
