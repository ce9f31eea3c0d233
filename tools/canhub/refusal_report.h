// What canhub says on stderr about connections it refuses (the hub is full), without letting a
// flood of connections flood the log: the first refusal is said at once with its peer; the ones
// that follow within the interval are counted and said in one line when the interval is over.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "client_connection.h"

namespace canhub {

class RefusalReport {
 public:
  explicit RefusalReport(Clock::duration interval) : interval_(interval) {}

  // A connection from `peer` refused at `now` for `why`: the line to print now, if any.
  std::optional<std::string> refused(Clock::time_point now, const std::string& peer,
                                     const std::string& why);
  // The line that sums up the counted refusals, once the interval since the last line is over.
  std::optional<std::string> due(Clock::time_point now);
  // When due() has a line to give, if ever.
  std::optional<Clock::time_point> nextDue() const;

 private:
  Clock::duration interval_;
  std::optional<Clock::time_point> lastSaid_;
  std::size_t counted_ = 0;
  std::string why_;  // the reason of the counted refusals
};

}  // namespace canhub
