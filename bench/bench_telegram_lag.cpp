// The weight telegram on a line that really carries 4800 bit/s: the program runs in-process
// against the simulated module (through canhub, unpaced), its serial port is a pseudo-terminal
// reached as "COMn", and the other end reads 400 bytes/s, what 4800 bit/s with 8 data bits, even
// parity and 2 stop bits carries. For each telegram: how long after the panel first showed its
// weight its last byte left the line. Goal: one telegram time (42.5 ms) plus one weight period,
// at 50 and at 200 weights/s. Beside it, what must not grow while the main thread waits on the
// line: the PDO records waiting for the pump, and the process's resident memory in the first
// and in the second half of the run.
//   bench_telegram_lag [SECONDS per weight rate, default 20]
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CANopenCallbacks.h"
#include "RQ730CalibUnit.h"
#include "event_loop.h"
#include "figures.h"
#include "process_events.h"
#include "process_info.h"
#include "sim_runner.h"
#include "support/com_link.h"
#include "support/hub_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::chrono::microseconds kCharacter(2500);  // 12 bits at 4800 bit/s
constexpr size_t kTelegramSize = 17;
constexpr double kTelegramMs = 42.5;

// Reads the line's other end at 400 bytes/s and notes each whole telegram's value (R, bits 0 to
// 15) and when its last byte arrived.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~LineReader() {
    stop_ = true;
    thread_.join();
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  struct Telegram {
    uint16_t value;
    Clock::time_point at;
  };
  std::vector<Telegram> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(telegrams_, {});
  }

 private:
  void run() {
    const auto start = Clock::now();
    size_t consumed = 0;
    std::vector<uint8_t> pending;
    while (!stop_) {
      std::this_thread::sleep_for(milliseconds(1));
      const auto allowed = static_cast<size_t>((Clock::now() - start) / kCharacter);
      if (allowed <= consumed) continue;
      uint8_t buffer[4096];
      const size_t want = std::min(sizeof buffer, allowed - consumed);
      const ssize_t n = ::read(fd_, buffer, want);
      // A reader that fell behind (a busy machine) does not catch up with a burst later.
      if (n <= 0) {
        consumed = allowed;
        continue;
      }
      consumed += static_cast<size_t>(n);
      const Clock::time_point now = Clock::now();
      pending.insert(pending.end(), buffer, buffer + n);
      while (pending.size() >= kTelegramSize) {
        const bool head = std::all_of(pending.begin(), pending.begin() + 5,
                                      [](uint8_t b) { return b == 0x55; }) &&
                          pending[5] == 0xAA && pending[6] == 0xAA && pending[7] == 0xD0;
        if (!head) {
          pending.erase(pending.begin());
          continue;
        }
        const auto value = static_cast<uint16_t>(pending[9] | pending[10] << 8);
        pending.erase(pending.begin(), pending.begin() + kTelegramSize);
        std::lock_guard lock(mutex_);
        telegrams_.push_back({value, now});
      }
    }
  }

  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Telegram> telegrams_;
  std::thread thread_;
};

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  test_kit::ComLink com;
  if (!com.linked()) {
    std::fprintf(stderr, "cannot create %s (needs write access to /dev)\n", com.path().c_str());
    return 1;
  }
  const test_kit::HubProcess hub(programDirectory() + "/canhub", {"--listen", "127.0.0.1:0"});
  const std::string bus = hub.url("bench");
  setenv("CANOPEN32_CHANNELS", ("9=" + bus).c_str(), 1);

  std::printf("Weight telegrams at 4800 bit/s, read at 400 bytes/s (%d s per rate):\n", seconds);
  for (const int periodMs : {20, 5}) {
    // A new whole number every weight period, so every PDO 3 carries news.
    rq730sim::Options options;
    options.warmup = milliseconds(0);
    options.sampleInterval = milliseconds(periodMs);
    rq730sim::LoadProfile steps;
    steps.shape = rq730sim::LoadProfile::Shape::steps;
    for (int kg = 1000; kg < 21000; ++kg) steps.stepsKg.push_back(kg);
    steps.stepPeriod = milliseconds(periodMs);
    auto module = std::make_unique<SimRunner>(bus, options);
    module->with([&](rq730sim::Simulator& s) { s.setProfile(steps); });

    auto form = std::make_unique<TFormMain>();
    form->show();
    if (!test_kit::processEventsUntil([&] { return form->PanelWeight->text().endsWith(" kg"); },
                                      20000)) {
      std::fprintf(stderr, "no weight shown\n");
      return 1;
    }
    form->ComboBoxCom->setCurrentIndex(com.index());
    emit form->ComboBoxCom->activated(com.index());
    LineReader reader(com.pty().masterFd());

    std::deque<std::pair<uint16_t, Clock::time_point>> shown;
    std::vector<double> lagMs;
    size_t waitingMax = 0;
    const auto measure = [&] {
      for (const auto& telegram : reader.take()) {
        const auto found = std::find_if(shown.begin(), shown.end(), [&](const auto& entry) {
          return entry.first == telegram.value;
        });
        if (found == shown.end()) continue;  // a weight shown before the measurement began
        lagMs.push_back(std::chrono::duration<double, std::milli>(telegram.at - found->second)
                            .count());
        shown.erase(shown.begin(), std::next(found));
      }
    };
    const QMetaObject::Connection watch =
        QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, [&] {
          const auto value = static_cast<uint16_t>(QApplication::clipboard()->text().toLong());
          if (shown.empty() || shown.back().first != value) shown.emplace_back(value, Clock::now());
          waitingMax = std::max(waitingMax, CANopenCallbacks().PDOrx.records.size());
        });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, measure);
    tick.start(100);
    runEventLoopFor(2000);  // the line settles
    lagMs.clear();
    waitingMax = 0;
    // The memory of the second half against the first: caches and the heap settle in the first.
    const long residentBefore = residentKiB();
    runEventLoopFor(seconds * 500);
    const long residentHalf = residentKiB();
    runEventLoopFor(seconds * 500);
    measure();
    const long residentAfter = residentKiB();
    tick.stop();
    QObject::disconnect(watch);
    if (lagMs.size() < 10) {
      std::fprintf(stderr, "too few telegrams measured (%zu)\n", lagMs.size());
      return 1;
    }
    const std::string rate = std::to_string(1000 / periodMs) + " weights/s";
    const std::string goal = "<= " + formatFigure(kTelegramMs + periodMs);
    reportFigure("telegram lag behind the panel, median, " + rate, percentile(lagMs, 0.5), "ms",
                 goal, "42.5 ms line time");
    reportFigure("telegram lag behind the panel, p99, " + rate, percentile(lagMs, 0.99), "ms",
                 goal, "42.5 ms line time");
    reportFigure("PDO records waiting for the pump, max, " + rate,
                 static_cast<double>(waitingMax), "", "<= 3", "one per PDO");
    reportFigure("resident memory growth, first half of the run, " + rate,
                 static_cast<double>(residentHalf - residentBefore), "KiB", "", "");
    reportFigure("resident memory growth, second half of the run, " + rate,
                 static_cast<double>(residentAfter - residentHalf), "KiB", "", "none");
    std::printf("  (%zu telegrams in %d s)\n", lagMs.size(), seconds);
    form.reset();
    module.reset();
    runEventLoopFor(100);
  }
  return 0;
}
