// The link helper's step on the fake kernel: SIGINT, SIGTERM and SIGHUP cannot cut it between
// down and up, and whatever is refused between the two, the interface is up again after it.
#include "canbus/helper_step.h"

#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/fake_can_kernel.h"

namespace canbus {
namespace {

using test_kit::FakeKernel;
using test_kit::FakeLink;
using test_kit::FakeSysfs;

constexpr int kIndex = 5;

bool isChange(const std::vector<uint8_t>& request) {
  nlmsghdr header{};
  std::memcpy(&header, request.data(), sizeof header);
  return header.nlmsg_type == RTM_NEWLINK;
}

struct Step {
  const char* what;
  LinkAction action;
  uint32_t bitrate;
};
const std::vector<Step> kPairs = {{"bitrate", LinkAction::setBitrate, 500000},
                                  {"down-up", LinkAction::downUp, 0}};

class HelperStep : public ::testing::Test {
 protected:
  HelperStep() : sysfs("step"), kernel(sysfs) {
    sysfs.add("can0", 280, kIndex, "peak_usb");
    kernel.link.admin = true;  // the helper holds CAP_NET_ADMIN
    kernel.link.bitrate = 250000;
  }
  FakeSysfs sysfs;
  FakeKernel kernel;
};

// Looked at while each request of the pair is answered: the three signals are ignored; after
// the step they are handled as before it.
TEST_F(HelperStep, IgnoresTheSignalsThatEndAProgramWhileTheInterfaceIsDown) {
  const std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction handled {};
  handled.sa_handler = [](int) {};
  sigemptyset(&handled.sa_mask);
  std::vector<struct sigaction> before(signals.size());
  for (std::size_t i = 0; i < signals.size(); ++i) {
    ASSERT_EQ(::sigaction(signals[i], &handled, &before[i]), 0);
  }
  for (const Step& step : kPairs) {
    SCOPED_TRACE(step.what);
    kernel.link = FakeLink{};
    kernel.link.admin = true;
    kernel.link.bitrate = 250000;
    int changes = 0;
    std::vector<std::string> notIgnored;
    const NetlinkExchange fake = kernel.host().netlink;
    NetlinkClient netlink([&](const std::vector<uint8_t>& request) {
      if (isChange(request)) {
        ++changes;
        for (const int number : signals) {
          struct sigaction now {};
          ::sigaction(number, nullptr, &now);
          if (now.sa_handler != SIG_IGN) notIgnored.push_back(strsignal(number));
        }
      }
      return fake(request);
    });
    EXPECT_EQ(performHelperStep(netlink, kIndex, step.action, step.bitrate), LinkActionResult{});
    EXPECT_GE(changes, 2);
    EXPECT_EQ(notIgnored, std::vector<std::string>{});
    for (const int number : signals) {
      struct sigaction now {};
      ::sigaction(number, nullptr, &now);
      EXPECT_EQ(now.sa_handler, handled.sa_handler) << strsignal(number);
    }
  }
  for (std::size_t i = 0; i < signals.size(); ++i) ::sigaction(signals[i], &before[i], nullptr);
}

// In a death test's child: the step with signal `number` raised at each change of the link,
// then exit 0 when it succeeded and the interface is up.
void stepUnderSignal(FakeKernel& kernel, int number, const Step& step) {
  ::signal(number, SIG_DFL);
  const NetlinkExchange fake = kernel.host().netlink;
  NetlinkClient netlink([&](const std::vector<uint8_t>& request) {
    auto answer = fake(request);
    // Raised right after the interface went down, and again at each later change.
    if (isChange(request)) ::raise(number);
    return answer;
  });
  const LinkActionResult result = performHelperStep(netlink, kIndex, step.action, step.bitrate);
  std::exit(result == LinkActionResult{} && kernel.link.up && kernel.link.carrier ? 0 : 1);
}

// The real thing, in a child process: each signal sent to it while the interface is down does
// not end it, and the interface is up at the end. (The child exits 0 only then; a signal that
// ends it fails the expectation.)
TEST_F(HelperStep, ASignalBetweenDownAndUpDoesNotEndIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    for (const Step& step : kPairs) {
      SCOPED_TRACE(std::string(strsignal(number)) + ", " + step.what);
      EXPECT_EXIT(stepUnderSignal(kernel, number, step), ::testing::ExitedWithCode(0), "");
    }
  }
}

// Whatever the kernel refuses after the interface went down, the step brings it up again.
TEST_F(HelperStep, BringsTheInterfaceUpAgainAfterARefusal) {
  struct Case {
    const char* what;
    void (*setUp)(FakeLink&);
    LinkActionResult result;
  };
  const std::vector<Case> cases = {
      {"the bit rate refused", [](FakeLink& l) { l.bitrateRefusal = EINVAL; }, {EINVAL, 0}},
      {"restart-ms refused with EINVAL", [](FakeLink& l) { l.restartMsRefusal = EINVAL; },
       {0, EINVAL}},
      {"a driver without restart-ms", [](FakeLink& l) { l.restartSupported = false; },
       {0, EOPNOTSUPP}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kernel.link = FakeLink{};
    kernel.link.admin = true;
    kernel.link.bitrate = 250000;
    c.setUp(kernel.link);
    NetlinkClient netlink(kernel.host().netlink);
    EXPECT_EQ(performHelperStep(netlink, kIndex, LinkAction::setBitrate, 500000), c.result);
    EXPECT_TRUE(kernel.link.up);
    EXPECT_TRUE(kernel.link.carrier);
  }
}

}  // namespace
}  // namespace canbus
