// Drives the protocol core through the C interface's vocabulary with the test kit's fake clock,
// and records what it sends (candump notation) and the callbacks it makes (one short text each).
// Scripts are those of tests/support/candump_script.h:
//   "> 605#4018100400000000"  the core sent this frame (next in order)
//   "< 585#4318100415CD5B07"  the node sends this frame
//   "+250"                    250 ms pass (after all that was sent and reported so far is
//                             matched); the timers run
//   "! upload 5 3300"         the core reported this (next in order)
// After the script nothing else may have been sent or reported.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "c_interface.h"
#include "canbus/frame.h"
#include "support/candump_script.h"
#include "support/fake_clock.h"

namespace canopen32::harness {

// One short text per callback, as the scripts write it.
inline std::string describe(const Callback& callback) {
  char text[64];
  const unsigned node = callback.node;
  const unsigned first = callback.first;
  const unsigned second = callback.second;
  switch (callback.kind) {
    case Callback::Kind::sdoUploadDone:
      std::snprintf(text, sizeof text, "upload %u %04X", node, first);
      break;
    case Callback::Kind::sdoDownloadDone:
      std::snprintf(text, sizeof text, "download %u %04X", node, first);
      break;
    case Callback::Kind::pdoReceived:
      std::snprintf(text, sizeof text, "pdorx %u %u", node, first);
      break;
    case Callback::Kind::pdoTransmitted:
      std::snprintf(text, sizeof text, "pdotx %u %u", node, first);
      break;
    case Callback::Kind::nodeguard:
      std::snprintf(text, sizeof text, "guard %u %04X %04X", node, first, second);
      break;
    case Callback::Kind::heartbeat:
      std::snprintf(text, sizeof text, "heartbeat %u %04X %04X", node, first, second);
      break;
    case Callback::Kind::emcy: std::snprintf(text, sizeof text, "emcy %u %02X", node, first); break;
    case Callback::Kind::boot: std::snprintf(text, sizeof text, "boot %u", node); break;
  }
  return text;
}

class Harness : public FrameSink, public CallbackSink {
 public:
  explicit Harness(bool extended = false, Duration timeout = std::chrono::milliseconds(1000))
      : driver(*this, *this, texts, extended, timeout) {}

  protocol_core::SendResult send(const canbus::Frame& frame) override {
    if (sendResult != protocol_core::SendResult::sent) return sendResult;
    sent.push_back(canbus::toCandump(frame));
    return protocol_core::SendResult::sent;
  }
  void call(const Callback& callback, const Event& report) override {
    if (onEvent) onEvent(report);
    events.push_back(describe(callback));
  }

  Now now() const { return clock.now(); }
  void receive(const std::string& candump) {
    const auto frame = canbus::parseCandump(candump);
    ASSERT_TRUE(frame) << candump;
    engine.onFrame(now(), *frame);
  }
  void advance(int ms) {
    clock.advance(std::chrono::milliseconds(ms));
    engine.tick(now());
  }

  // Runs a script (see above); reports the line that failed.
  void run(const std::vector<std::string>& script) {
    test_kit::runCandumpScript(
        script,
        {sent, events, [this](const canbus::Frame& frame) { engine.onFrame(now(), frame); },
         [this](std::chrono::milliseconds step) { advance(static_cast<int>(step.count())); }});
  }

  test_kit::FakeClock clock;
  protocol_core::SendResult sendResult = protocol_core::SendResult::sent;
  std::deque<std::string> sent;
  std::deque<std::string> events;
  std::function<void(const Event&)> onEvent;
  UploadedTexts texts;
  CInterface driver;
  Engine& engine = driver.engine();
};

}  // namespace canopen32::harness
