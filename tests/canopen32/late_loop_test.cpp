// The messages the master sends on its own (guarding requests, SYNC, TIME, event-timer PDOs) when
// the loop that drives it runs late once, and with ordinary jitter: no two closer than half a
// period (nor than a PDO's inhibit time), no burst after a stall, back on the grid afterwards.
// The loop is played on the fake clock: a loop every 2 ms, each up to 1 ms early or late, and no
// loop at all for a stretch that starts when the service's fourth message falls due.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drivers/canopen.h"
#include "engine_harness.h"

namespace canopen32 {
namespace {

using harness::Harness;
using std::chrono::microseconds;
using std::chrono::milliseconds;

struct Service {
  const char* name;
  milliseconds period;
  milliseconds inhibit;  // 0: none
  const char* framePrefix;
  // Switches the service on at the harness's time; the first message is due `firstAfter` later.
  std::function<void(Harness&)> switchOn;
  milliseconds firstAfter;
};

uint8_t pdoVariable = 7;
const kcoPdoEntry pdoTable[] = {{1, &pdoVariable}, {0, nullptr}};

const std::array<Service, 5> kServices{{
    {"guarding", milliseconds(60), milliseconds(0), "705#R",
     [](Harness& h) {
       ASSERT_EQ(h.driver.nodeGuard(h.now(), 5, KCO_NODEGUARD_ON, 60, 3), KCO_NODEGUARD_OK);
     },
     milliseconds(0)},
    {"sync", milliseconds(20), milliseconds(0), "080#",
     [](Harness& h) { ASSERT_EQ(h.driver.sync(h.now(), KCO_SYNC_ON, 20), KCO_SYNC_OK); },
     milliseconds(0)},
    {"time", milliseconds(100), milliseconds(0), "100#",
     [](Harness& h) {
       ASSERT_EQ(h.driver.timestamp(h.now(), KCO_TIMESTAMP_ON, 100), KCO_TIMESTAMP_OK);
     },
     milliseconds(0)},
    // Event time 50 ms, inhibit time 40 ms: the inhibit time is more than half the period.
    {"pdo-inhibit-40-of-50", milliseconds(50), milliseconds(40), "205#",
     [](Harness& h) {
       ASSERT_EQ(h.driver.pdo(h.now(), 5, 1, KCO_PDO_INSTALL, KCO_PDO_TRANSMIT, pdoTable,
                              50u << 16 | 400),
                 KCO_PDO_OK);
     },
     milliseconds(50)},
    // Event time and inhibit time 30 ms: jitter alone must not bring two sends closer.
    {"pdo-inhibit-30-of-30", milliseconds(30), milliseconds(30), "205#",
     [](Harness& h) {
       ASSERT_EQ(h.driver.pdo(h.now(), 5, 1, KCO_PDO_INSTALL, KCO_PDO_TRANSMIT, pdoTable,
                              30u << 16 | 300),
                 KCO_PDO_OK);
     },
     milliseconds(30)},
}};

// Up to 1 ms either way, in a fixed order.
constexpr std::array<int, 7> kJitterUs{1000, -1000, 0, 700, -300, 900, -800};
constexpr milliseconds kLoopInterval(2);
// The latest a message goes out after its due time on loops that run on time.
constexpr microseconds kLoopLag = kLoopInterval + milliseconds(1);
// The node answers a guarding request so much later.
constexpr milliseconds kAnswerDelay(2);

struct Played {
  std::vector<microseconds> sends;  // since the switch-on
  microseconds lateSend{-1};
  std::deque<std::string> events;
};

// Plays 24 periods of the service with the loop late by `lateBy` periods at the fourth slot.
Played play(const Service& service, double lateBy) {
  Harness h;
  const microseconds start = h.clock.elapsed();
  service.switchOn(h);
  const microseconds period = service.period;
  // The stretch starts when the fourth message falls due.
  std::optional<microseconds> lateFrom;
  const auto lateFor =
      microseconds(static_cast<int64_t>(lateBy * static_cast<double>(period.count())));
  const microseconds end = 24 * period;

  Played played;
  std::multimap<microseconds, std::string> arriving;  // frames from the node, by arrival
  uint8_t toggle = 0;
  size_t jitterAt = 0;
  bool lateDone = false;
  for (microseconds nominal{0}; nominal < end; nominal += kLoopInterval) {
    microseconds at = nominal + microseconds(kJitterUs[jitterAt++ % kJitterUs.size()]);
    if (at < microseconds{0}) at = microseconds{0};
    bool wasLate = false;
    if (lateFrom && !lateDone) {
      if (at >= *lateFrom && at < *lateFrom + lateFor) continue;  // the loop is busy elsewhere
      if (at >= *lateFrom + lateFor) {
        at = *lateFrom + lateFor;  // the first loop after the stretch
        lateDone = wasLate = true;
      }
    }
    if (start + at < h.clock.elapsed()) continue;  // a loop never runs before the last one
    h.clock.setElapsed(start + at);
    // Frames first, then the timers, as kcoLoop does.
    while (!arriving.empty() && arriving.begin()->first <= at) {
      h.receive(arriving.begin()->second);
      arriving.erase(arriving.begin());
    }
    h.engine.tick(h.now());
    while (!h.sent.empty()) {
      const std::string frame = h.sent.front();
      h.sent.pop_front();
      if (frame.rfind(service.framePrefix, 0) != 0) continue;
      played.sends.push_back(at);
      if (wasLate) played.lateSend = at;
      if (frame == "705#R") {
        arriving.emplace(at + kAnswerDelay, toggle ? "705#85" : "705#05");
        toggle ^= 1;
      }
    }
    if (!lateFrom && played.sends.size() == 3)
      lateFrom = *h.engine.nextDeadline() - h.clock.start().steady - start;
  }
  played.events = h.events;
  return played;
}

struct LateLoop {
  size_t service;
  double lateBy;  // periods
};

class LateLoops : public testing::TestWithParam<LateLoop> {};

TEST_P(LateLoops, KeepTheIntervalsAndTheGrid) {
  const Service& service = kServices[GetParam().service];
  const double lateBy = GetParam().lateBy;
  const Played played = play(service, lateBy);
  const microseconds period = service.period;
  const microseconds least = std::max<microseconds>(period / 2, service.inhibit);
  ASSERT_GE(played.sends.size(), 10u);
  ASSERT_GE(played.lateSend.count(), 0) << "the late loop sent nothing";

  for (size_t i = 1; i < played.sends.size(); ++i) {
    const microseconds gap = played.sends[i] - played.sends[i - 1];
    SCOPED_TRACE("send " + std::to_string(i) + " at " + std::to_string(played.sends[i].count()) +
                 " us");
    EXPECT_GE(gap, least) << "closer than the rule allows";
    if (played.sends[i] != played.lateSend) {
      // No burst and no slot lost while loops run on time.
      EXPECT_LE(gap, period + kLoopLag + std::max<microseconds>(period / 2, service.inhibit))
          << "a slot was skipped";
    }
  }
  // After the late send: the first slot at least half a period later (or the inhibit time, if
  // that ends later), then the grid again.
  const microseconds anchor = service.firstAfter;
  auto slot = anchor;
  while (slot < played.lateSend + period / 2) slot += period;
  const microseconds expected = std::max(slot, played.lateSend + service.inhibit);
  const auto next = std::find_if(played.sends.begin(), played.sends.end(),
                                 [&](microseconds at) { return at > played.lateSend; });
  ASSERT_NE(next, played.sends.end());
  EXPECT_GE(*next, expected);
  EXPECT_LE(*next, expected + kLoopLag);
  if (service.inhibit <= period - kLoopLag) {
    // Drift-free: the last sends are where their grid slots are.
    for (size_t i = played.sends.size() - 4; i < played.sends.size(); ++i) {
      const auto intoSlot = (played.sends[i] - anchor) % period;
      EXPECT_LE(intoSlot, kLoopLag) << "send " << i << " is off the grid";
    }
  }
  if (std::string(service.name) == "guarding") {
    // The node answered every request: switch-on and its first answer, nothing else.
    EXPECT_EQ(played.events, (std::deque<std::string>{"guard 5 5201 5300", "guard 5 5205 5301"}));
  }
}

std::vector<LateLoop> allCases() {
  std::vector<LateLoop> cases;
  for (size_t service = 0; service < kServices.size(); ++service) {
    for (const double lateBy : {0.1, 0.5, 0.99, 2.5}) cases.push_back({service, lateBy});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Services, LateLoops, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<LateLoop>& param) {
                           std::string name = kServices[param.param.service].name;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name + "_late_" +
                                  std::to_string(static_cast<int>(param.param.lateBy * 100)) +
                                  "_percent";
                         });

}  // namespace
}  // namespace canopen32
