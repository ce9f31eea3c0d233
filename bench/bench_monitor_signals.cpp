// The monitor's signal path over one hour of PDOs at 100 Hz (360 000 PDOs), in-process and
// as fast as they are processed: each PDO decoded by the module's EDS into the board (latest
// value, history ring) as the PDO event does, and the signals panel's redraw (table, chart of a
// one-minute window, statistics, settled mark, and the paint that follows) as its timer fires
// relative to the simulated time (every 200 ms: once per 20 PDOs). The redraws run in the first and in
// the last simulated minute, where they are measured; between them the PDOs alone.
//  - the memory stays flat: RSS after the hour minus RSS after the first minute, beside the
//    size of the history's ring (it fills in the first ten minutes, and is the most the memory
//    may grow by), and minus RSS after minute 11, with the ring full (nothing);
//  - the CPU at 100 PDOs/s: CPU per PDO × 100/s plus CPU per redraw × the redraws per second,
//    beside a few tenths of a percent.
// The platform is offscreen unless QT_QPA_PLATFORM names another.
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "bench_clock.h"
#include "figures.h"
#include "pdo_signals.h"
#include "rq730sim/module_data_sheet.h"
#include "signal_board.h"
#include "signals_panel.h"

namespace {

using can_monitor::PdoLayout;
using can_monitor::SignalBoard;
using can_monitor::SignalsPanel;

constexpr int kPdosPerSecond = 100;
constexpr int kPdosPerRedraw = kPdosPerSecond * SignalsPanel::kRedrawIntervalMs / 1000;
constexpr long kMinute = 60L * kPdosPerSecond;
constexpr long kHour = 60 * kMinute;
// What the goal allows at 100 PDOs/s: a few tenths of a percent of one core.
constexpr double kCpuGoalPercent = 0.5;

double residentKiB() {
  long pages = 0, resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

// PDO 3 of the module: its unrounded net weight (REAL32), 250 kg with a noise of ±0.3 kg.
class WeightPdos {
 public:
  std::array<uint8_t, 8> next() {
    const float kg = 250.0F + static_cast<float>(noise_(random_));
    std::array<uint8_t, 8> data{};
    std::memcpy(data.data(), &kg, sizeof kg);
    return data;
  }

 private:
  std::mt19937 random_{730};
  std::uniform_real_distribution<double> noise_{-0.3, 0.3};
};

struct Cost {
  double pdoSeconds = 0;
  long pdos = 0;
  double redrawSeconds = 0;
  long redraws = 0;
};

// PDOs `first`..`last` - 1 into the board; with `redraw`, the panel's redraw as its timer fires.
void feed(SignalBoard& board, SignalsPanel& panel, WeightPdos& pdos, long first, long last,
          bool redraw, Cost& cost) {
  const auto wall = std::chrono::system_clock::now();
  for (long k = first; k < last; ++k) {
    const std::array<uint8_t, 8> data = pdos.next();
    const double seconds = static_cast<double>(k) / kPdosPerSecond;
    const double before = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
    board.receive(1, 3, data, seconds, wall);
    cost.pdoSeconds += clockSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
    ++cost.pdos;
    if (redraw && (k + 1) % kPdosPerRedraw == 0) {
      const double start = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
      panel.refresh();
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      cost.redrawSeconds += clockSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
      ++cost.redraws;
    }
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  const rq730sim::Simulator module{rq730sim::Options{}};
  const eds::DataSheet sheet = rq730sim::moduleDataSheet(module, "rq730.eds");
  auto layout = can_monitor::layoutFromEds(sheet, 1, 3);
  if (!std::holds_alternative<std::optional<PdoLayout>>(layout) ||
      !std::get<std::optional<PdoLayout>>(layout)) {
    std::fprintf(stderr, "bench_monitor_signals: the module's EDS gives no PDO 3\n");
    return 1;
  }
  SignalBoard board;
  board.setLayout(*std::get<std::optional<PdoLayout>>(layout));
  board.setDivision(1, 1.0);
  SignalsPanel panel(board, std::chrono::system_clock::now());
  panel.resize(1000, 600);
  panel.show();
  QCoreApplication::processEvents();

  std::printf("canmonitor signals: one hour of PDOs at 100 Hz (%ld), in-process\n", kHour);
  WeightPdos pdos;
  Cost first, middle, last;
  feed(board, panel, pdos, 0, kMinute, true, first);
  const double afterMinute = residentKiB();
  feed(board, panel, pdos, kMinute, 11 * kMinute, false, middle);
  const double ringFull = residentKiB();
  feed(board, panel, pdos, 11 * kMinute, kHour - kMinute, false, middle);
  feed(board, panel, pdos, kHour - kMinute, kHour, true, last);
  const double afterHour = residentKiB();

  const long pdoCount = first.pdos + middle.pdos + last.pdos;
  const double perPdo = (first.pdoSeconds + middle.pdoSeconds + last.pdoSeconds) / pdoCount;
  const double perRedraw = last.redrawSeconds / last.redraws;
  const double ringKiB = static_cast<double>(can_monitor::SignalHistory::kDefaultCapacity *
                                             sizeof(can_monitor::Sample)) /
                         1024.0;
  const double cpuPercent =
      (perPdo * kPdosPerSecond + perRedraw * 1000.0 / SignalsPanel::kRedrawIntervalMs) * 100.0;
  reportFigure("monitor signals: RSS growth, minute 1 to hour", afterHour - afterMinute, "KiB",
               "flat", "ring " + formatFigure(ringKiB) + " KiB");
  reportFigure("monitor signals: RSS growth, minute 11 to hour", afterHour - ringFull, "KiB",
               "0", "ring " + formatFigure(ringKiB) + " KiB");
  reportFigure("monitor signals: CPU per PDO", perPdo * 1e6, "us", "", "");
  reportFigure("monitor signals: CPU per redraw (first minute)",
               first.redrawSeconds / first.redraws * 1e3, "ms", "", "");
  reportFigure("monitor signals: CPU per redraw (last minute)", perRedraw * 1e3, "ms", "", "");
  reportFigure("monitor signals: CPU at 100 PDOs/s", cpuPercent, "%",
               "<= " + formatFigure(kCpuGoalPercent), formatFigure(kCpuGoalPercent) + " %");
  return 0;
}
