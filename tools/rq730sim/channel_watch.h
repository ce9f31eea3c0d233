// The rq730sim program's watch over its channel: reports the frames the channel refused, now and
// then, and reopens a channel that went down (hub restarted, adapter plugged in again); the
// module keeps its state meanwhile. Every line it says tells what happened before it: refused
// frames not yet reported are reported before the channel is said lost or back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "canbus/channel.h"
#include "canbus/reconnect_policy.h"
#include "rq730sim/channel_adapter.h"

namespace rq730sim {

using Clock = std::chrono::steady_clock;

class ChannelWatch {
 public:
  using Opener = std::function<canbus::OpenResult()>;
  // One line for the user (without "rq730sim: " and the line end).
  using Say = std::function<void(const std::string&)>;

  static constexpr std::chrono::seconds kReconnectInterval{1};
  static constexpr std::chrono::seconds kErrorReportInterval{1};

  ChannelWatch(std::string url, ChannelAdapter& module, Opener open, Say say);

  // Reports and reopens what is due at `now`.
  void check(Clock::time_point now);
  // When check() has something to do next; nullopt when it waits for nothing.
  std::optional<Clock::time_point> nextDue() const;

 private:
  // Says how many frames were refused since the last report, if any.
  void reportSendErrors(Clock::time_point now);

  std::string url_;
  ChannelAdapter& module_;
  Opener open_;
  Say say_;
  uint64_t reportedSendErrors_ = 0;
  Clock::time_point nextErrorReport_{};
  // The first try comes as soon as the loss is noticed, then one a second.
  canbus::ReconnectPolicy reconnect_{kReconnectInterval, canbus::ReconnectPolicy::FirstTry::atOnce};
};

}  // namespace rq730sim
