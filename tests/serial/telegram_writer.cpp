// Writes weight telegrams through the port component for a while, as the program does on every
// weight: a number that grows by one every weight period, each telegram with the number current
// when it starts, at 4800 bit/s, 8 data bits, even parity, 2 stop bits. Checks what the port
// promises the caller: every write takes all 17 bytes and returns only after their line time.
// The kernel lane runs it on an emulated UART whose other end reads 400 bytes/s.
//   serial_telegram_writer DEVICE SECONDS PERIOD_MS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "CPort.h"
#include "WeightTelegram.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: serial_telegram_writer DEVICE SECONDS PERIOD_MS\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  const auto duration = std::chrono::seconds(std::atoi(argv[2]));
  const auto period = std::chrono::milliseconds(std::max(1, std::atoi(argv[3])));
  const auto lineTime = std::chrono::microseconds(42500);  // 17 x 12 bits at 4800 bit/s
  try {
    TComPort port;
    port.SetPort(argv[1]);
    port.SetBaudRate(br4800);
    port.SetDataBits(dbEight);
    port.SetStopBits(sbTwoStopBits);
    port.Parity().SetBits(prEven);
    port.Open();
    long writes = 0, short_ = 0, early = 0;
    const auto begin = Clock::now();
    while (Clock::now() - begin < duration) {
      const auto value = static_cast<uint16_t>((Clock::now() - begin) / period);
      const std::u16string telegram = WeightTelegram(value);
      const auto start = Clock::now();
      if (port.WriteStr(telegram) != 17) ++short_;
      if (Clock::now() - start < lineTime) ++early;
      ++writes;
    }
    port.Close();
    std::printf("writes %ld short %ld early %ld\n", writes, short_, early);
    return short_ == 0 && early == 0 && writes > 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "serial_telegram_writer: %s\n", e.what());
    return 1;
  }
}
