// The port hands bytes to the device no faster than the line sends them, and a write returns
// once the line has sent it. On a pseudo-terminal (which takes ~14 KB at once and reports its
// queue empty at all times) whose other end reads at what 4800 bit/s with 8 data bits, even
// parity and 2 stop bits carries: 400 bytes/s. Every timing assertion is one the clock cannot
// break under load: sleeping never ends early, so a loaded machine only makes the port slower.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "CPort.h"
#include "line_time.h"
#include "pseudo_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(CharacterTime, StartDataParityAndStopBitsAtTheBitRate) {
  using serial_port::Parity;
  using serial_port::StopBits;
  struct Case {
    uint32_t baudRate;
    int dataBits;
    Parity parity;
    StopBits stopBits;
    nanoseconds expected;
  };
  for (const Case& c : {
           Case{4800, 8, Parity::kEven, StopBits::kTwo, nanoseconds(2'500'000)},  // 12 bits
           Case{9600, 8, Parity::kNone, StopBits::kOne, nanoseconds(1'041'666)},  // 10 bits
           Case{110, 5, Parity::kNone, StopBits::kOneAndHalf, nanoseconds(68'181'818)},  // 7.5
           Case{115200, 7, Parity::kMark, StopBits::kOne, nanoseconds(86'805)},  // 10 bits
           Case{0, 8, Parity::kNone, StopBits::kOne, nanoseconds(0)},
       }) {
    serial_port::LineSettings settings;
    settings.baudRate = c.baudRate;
    settings.dataBits = c.dataBits;
    settings.parity = c.parity;
    settings.stopBits = c.stopBits;
    EXPECT_EQ(serial_port::characterTime(settings), c.expected) << c.baudRate;
  }
}

class PacedPort : public ::testing::Test {
 protected:
  static constexpr nanoseconds kCharacter{2'500'000};
  static constexpr size_t kTelegram = 17;

  void SetUp() override {
    port_.SetPort(pty_.slavePath());
    port_.SetBaudRate(br4800);
    port_.SetDataBits(dbEight);
    port_.SetStopBits(sbTwoStopBits);
    port_.Parity().SetBits(prEven);
    port_.Open();
  }

  // Reads the other end at 400 bytes/s until `stop`, then what is left.
  void readAtLineRate(const std::atomic<bool>& stop) {
    const auto start = Clock::now();
    while (!stop) {
      std::this_thread::sleep_for(kCharacter);
      const auto allowed = static_cast<size_t>((Clock::now() - start) / kCharacter);
      if (allowed > received_.size()) readUpTo(allowed - received_.size(), 0);
    }
    while (readUpTo(4096, 50)) {
    }
  }

  bool readUpTo(size_t count, int waitMs) {
    pollfd entry{pty_.masterFd(), POLLIN, 0};
    if (::poll(&entry, 1, waitMs) <= 0) return false;
    std::vector<uint8_t> buffer(count);
    const ssize_t n = ::read(pty_.masterFd(), buffer.data(), count);
    if (n <= 0) return false;
    received_.insert(received_.end(), buffer.begin(), buffer.begin() + n);
    return true;
  }

  serial_test::PseudoTerminal pty_;
  TComPort port_;
  std::vector<uint8_t> received_;
};

// Telegrams written back to back for half a second, each with the number current when it
// starts: each write returns only after its line time, the next starts only after that, and the
// reader gets every telegram, in order. Handed to the pseudo-terminal unpaced, the same loop
// writes hundreds of telegrams in that time, which the line then needs seconds to carry.
TEST_F(PacedPort, WritesGoAtTheLineRateAndReturnWhenSent) {
  std::atomic<bool> stop{false};
  std::thread reader([&] { readAtLineRate(stop); });
  std::vector<uint8_t> sent;
  std::vector<Clock::time_point> starts;
  std::vector<Clock::time_point> ends;
  const auto begin = Clock::now();
  while (Clock::now() - begin < milliseconds(500)) {
    const auto number = static_cast<char16_t>(starts.size());
    std::u16string telegram(kTelegram, u'U');
    telegram[8] = number;
    starts.push_back(Clock::now());
    EXPECT_EQ(port_.WriteStr(telegram), static_cast<int32_t>(kTelegram));
    ends.push_back(Clock::now());
    for (const char16_t unit : telegram) sent.push_back(static_cast<uint8_t>(unit));
  }
  stop = true;
  reader.join();

  const nanoseconds telegramTime = kCharacter * kTelegram;  // 42.5 ms
  for (size_t i = 0; i < starts.size(); ++i) {
    EXPECT_GE(ends[i] - starts[i], telegramTime) << "write " << i << " returned before it was sent";
    if (i > 0) {
      EXPECT_GE(starts[i] - starts[i - 1], telegramTime) << "write " << i;
    }
  }
  EXPECT_LE(starts.size(), 500'000'000 / telegramTime.count() + 1);
  EXPECT_EQ(received_, sent);
}

// The line's account is kept across writes: a write that timed out with bytes still to go makes
// the next write wait for them (here: give up at its time-out, nothing written), also when the
// device would take more; discarding the queues frees the line at once.
TEST_F(PacedPort, WhatTheLineStillCarriesHoldsTheNextWriteUntilDiscarded) {
  port_.Timeouts().SetWriteTotalMultiplier(0);
  port_.Timeouts().SetWriteTotalConstant(30);
  const int32_t written = port_.WriteStr(std::u16string(1 << 20, u'U'));  // nobody reads
  ASSERT_GT(written, 0);
  ASSERT_LT(written, 1 << 20);
  // The line needs `written` x 2.5 ms (at least half a minute) for what the device took, even
  // when the device itself has room again.
  EXPECT_EQ(pty_.read(static_cast<size_t>(written)).size(), static_cast<size_t>(written));
  const auto start = Clock::now();
  EXPECT_EQ(port_.WriteStr(u"U"), 0);
  EXPECT_GE(Clock::now() - start, milliseconds(30));
  port_.AbortAllAsync();
  EXPECT_EQ(port_.WriteStr(u"U"), 1);
}

}  // namespace
