/*
 * Watches the adapter's channel. check reports refused sends at most once per
 * kErrorReportInterval. While the channel is missing or down, check retries opening it on
 * reconnect_'s schedule and hands the new channel to the adapter, whose node state is kept.
 * nextDue says when check next has work, so a caller can sleep until then.
 */
#include "rq730sim/channel_watch.h"

#include <utility>
#include <variant>

namespace rq730sim {

ChannelWatch::ChannelWatch(std::string url, ChannelAdapter& module, Opener open, Say say)
    : url_(std::move(url)), module_(module), open_(std::move(open)), say_(std::move(say)) {}

void ChannelWatch::reportSendErrors(Clock::time_point now) {
  // Reports only the errors since the last report: 7 counted and 3 reported says "4 frame(s) not
  // sent".
  if (module_.sendErrors() == reportedSendErrors_) return;
  const auto& error = module_.lastSendError();
  say_(std::to_string(module_.sendErrors() - reportedSendErrors_) +
       " frame(s) not sent: " + (error ? error->message : std::string("send failed")));
  reportedSendErrors_ = module_.sendErrors();
  // An early report, such as before a reconnect, also moves the next periodic report out.
  nextErrorReport_ = now + kErrorReportInterval;
}

void ChannelWatch::check(Clock::time_point now) {
  if (now >= nextErrorReport_) reportSendErrors(now);
  const canbus::Channel* channel = module_.channel();
  // A channel that exists and is not down needs no reconnecting.
  if (channel && channel->state() != canbus::ChannelState::down) return;
  // The loss is announced only when reconnect_ is not already waiting.
  if (!reconnect_.waiting()) {
    reportSendErrors(now);
    say_("channel " + url_ + " lost, reconnecting");
  }
  if (!reconnect_.due(now)) return;
  canbus::OpenResult opened = open_();
  if (auto* fresh = std::get_if<std::unique_ptr<canbus::Channel>>(&opened)) {
    // What the lost channel refused belongs before the news that it is back.
    reportSendErrors(now);
    module_.setChannel(std::move(*fresh));
    reconnect_.succeeded();
    say_("channel " + url_ + " back");
  } else {
    reconnect_.failed(now, std::get<canbus::Error>(opened).message);
  }
}

std::optional<Clock::time_point> ChannelWatch::nextDue() const {
  std::optional<Clock::time_point> due = reconnect_.nextTry();
  // The error report time counts only while unreported errors exist, and the earlier of the two
  // times wins.
  if (module_.sendErrors() != reportedSendErrors_ && (!due || nextErrorReport_ < *due)) {
    due = nextErrorReport_;
  }
  return due;
}

}  // namespace rq730sim
