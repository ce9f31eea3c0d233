/*
 * Wraps a CAN channel that can be lost and reopened. send and receive use the channel only while
 * one is open, and write each frame that passes to the trace. A lost connection drops the channel,
 * tells reopen_, and sets the kChannelUnavailable detail. service runs once per loop with the
 * steady time: it notices a channel that went down or a new bus-off, and reopens when reopen_ says
 * it is due. It reports each loss once as channelLost, which wins over a bus-off seen in the same
 * call.
 */
#include "channel_link.h"

#include "error_text.h"

namespace canopen32 {

ChannelLink::ChannelLink(std::string url, canbus::OpenOptions options,
                         std::unique_ptr<canbus::Channel> open, ChannelOpener opener,
                         FrameTrace* trace)
    : url_(std::move(url)),
      options_(options),
      channel_(std::move(open)),
      opener_(std::move(opener)),
      trace_(trace) {
  if (channel_) {
    name_ = channel_->name();
    // The count at construction is the baseline, so bus-offs that happened before it are never
    // reported.
    busOffsSeen_ = channel_->busOffCount();
  }
}

SendResult ChannelLink::send(const canbus::Frame& frame) {
  if (!channel_) return SendResult::channelUnavailable;
  if (auto error = channel_->send(frame)) {
    switch (error->kind) {
      case canbus::ErrorKind::connectionLost:
        // The caller sees channelUnavailable, and the next service call reports the loss to the
        // engine.
        markLost(error->message);
        return SendResult::channelUnavailable;
      case canbus::ErrorKind::busOff:
        setDetail(kBusOff, "CAN controller is bus-off: " + error->message);
        return SendResult::busOff;
      default:
        setDetail(kSendFailed, "CAN frame could not be sent: " + error->message);
        return SendResult::failed;
    }
  }
  // Only frames the channel accepted are traced.
  if (trace_) trace_->write(name_, frame);
  return SendResult::sent;
}

std::optional<canbus::Frame> ChannelLink::receive() {
  if (!channel_) return std::nullopt;
  auto frame = channel_->receive();
  if (frame && trace_) trace_->write(name_, *frame);
  return frame;
}

void ChannelLink::reportUnavailable() {
  std::string text = "CAN channel not available: " + reopen_.lastFailure();
  if (opener_) {
    text += " The library tries again every " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(kReopenInterval).count()) +
            " ms.";
  }
  setDetail(kChannelUnavailable, text);
}

void ChannelLink::markLost(const std::string& reason) {
  channel_.reset();
  lostUnreported_ = true;
  reopen_.lost(reason);
  reportUnavailable();
}

std::optional<SdoOutcome> ChannelLink::service(Duration steady) {
  std::optional<SdoOutcome> ended;
  // This runs before the bus-off check, because after markLost channel_ is null and that check is
  // skipped.
  if (channel_ && channel_->state() == canbus::ChannelState::down) {
    const std::string notice = channel_->notice();
    markLost(notice.empty() ? "CAN channel " + name_ + " went down." : notice);
  }
  if (channel_ && channel_->busOffCount() != busOffsSeen_) {
    busOffsSeen_ = channel_->busOffCount();
    const std::string notice = channel_->notice();
    setDetail(kBusOff, "CAN controller is bus-off: " +
                           (channel_->state() == canbus::ChannelState::busOff && !notice.empty()
                                ? notice
                                : "CAN interface " + name_ +
                                      " went bus-off and was restarted; transfers running "
                                      "then ended."));
    ended = SdoOutcome::busOff;
  }
  // The steady duration becomes a time point on the reconnect policy's clock for due and failed.
  const canbus::ReconnectPolicy::Clock::time_point now(steady);
  if (!channel_ && opener_ && reopen_.due(now)) {
    auto result = opener_(url_, options_);
    if (auto* opened = std::get_if<std::unique_ptr<canbus::Channel>>(&result)) {
      channel_ = std::move(*opened);
      name_ = channel_->name();
      // The reopened channel's own count becomes the new baseline.
      busOffsSeen_ = channel_->busOffCount();
      reopen_.succeeded();
    } else {
      reopen_.failed(now, std::get<canbus::Error>(result).message);
      reportUnavailable();
    }
  }
  // Set by markLost, whether the loss came from send or from above, and cleared here, so each loss
  // reaches the engine once.
  if (lostUnreported_) {
    lostUnreported_ = false;
    return SdoOutcome::channelLost;
  }
  return ended;
}

}  // namespace canopen32
