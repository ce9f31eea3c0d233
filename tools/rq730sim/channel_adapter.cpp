/*
 * Forwards frames between one channel and the simulator. poll drains the channel into onFrame and
 * then ticks. send passes the core's frames on, counts refusals and keeps the last error.
 */
#include "rq730sim/channel_adapter.h"

#include <utility>

namespace rq730sim {

ChannelAdapter::ChannelAdapter(std::unique_ptr<canbus::Channel> channel, Options options)
    : channel_(std::move(channel)), simulator_(std::move(options), *this) {}

void ChannelAdapter::poll(Now now) {
  // Without a channel no frames arrive, but tick still runs, so timed behaviour goes on.
  if (channel_) {
    while (auto frame = channel_->receive()) simulator_.onFrame(now, *frame);
  }
  simulator_.tick(now);
}

protocol_core::SendResult ChannelAdapter::send(const canbus::Frame& frame) {
  // A missing channel is reported as such and is not counted as a send error.
  if (!channel_) return protocol_core::SendResult::channelUnavailable;
  if (auto error = channel_->send(frame)) {
    ++sendErrors_;
    lastSendError_ = std::move(error);
    return protocol_core::SendResult::failed;
  }
  return protocol_core::SendResult::sent;
}

}  // namespace rq730sim
