/*
 * The first refusal after a quiet interval is said at once with its peer; later ones are only
 * counted, keeping the newest reason, until due() sums them in one line and restarts the interval.
 */
#include "refusal_report.h"

namespace canhub {

std::optional<std::string> RefusalReport::refused(Clock::time_point now, const std::string& peer,
                                                  const std::string& why) {
  // While a count is pending, even a refusal after the interval is counted, so the summary line
  // comes first.
  if (counted_ == 0 && (!lastSaid_ || now - *lastSaid_ >= interval_)) {
    lastSaid_ = now;
    return "canhub: refused " + peer + ": " + why;
  }
  ++counted_;
  why_ = why;
  return std::nullopt;
}

std::optional<std::string> RefusalReport::due(Clock::time_point now) {
  const std::optional<Clock::time_point> when = nextDue();
  if (!when || now < *when) return std::nullopt;
  const std::size_t count = counted_;
  counted_ = 0;
  lastSaid_ = now;
  return "canhub: refused " + std::to_string(count) + " more connection" + (count == 1 ? "" : "s") +
         ": " + why_;
}

std::optional<Clock::time_point> RefusalReport::nextDue() const {
  if (counted_ == 0 || !lastSaid_) return std::nullopt;
  return *lastSaid_ + interval_;
}

}  // namespace canhub
