// The CPU a moving weight costs, in-process (the program's window and libraries, as the program
// runs them) through the virtual bus (canhub) against the simulated module (rq730sim), both
// processes, so the process's CPU is the program's own:
//  - the main thread's CPU for one displayed weight whose text changed: the PDO events 1, 2 and 3
//    (the panel, the clipboard, the legal display's weight and zero indication) and the layouts
//    and paints they cause, one weight every 20 ms as the module measures (weights back to back
//    would find everything in the processor's caches and cost a fraction of that), beside the
//    CPU of one pump with nothing to deliver;
//  - the process's CPU with the weight moving (the module's noise: a new weight every 20 ms)
//    beside its CPU with a steady weight;
//  - what one displayed weight sets off (paints, update and layout requests: every weight gets
//    its own paints, none are merged) and the paint cycle of each window with nothing new to
//    draw, one every 20 ms: the part of a weight's CPU that no drawing of the text can save.
// The platform is offscreen unless RQ_BENCH_QPA names another (xcb under Xvfb: the clipboard's
// selection ownership and the backing stores' flushes go to an X server).
// Each figure is taken for Qt's own drawing and measuring (before) and for what the program does
// instead (after), in the same run (drawing_switch.h).
#include <time.h>

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <string>

#include "RQ730CalibUnit.h"
#include "bench_clock.h"
#include "drawing_switch.h"
#include "drivers/canopen.h"
#include "event_loop.h"
#include "figures.h"
#include "legalRQ730/signature.h"
#include "loop_count.h"
#include "process_info.h"
#include "support/child_process.h"
#include "support/hub_process.h"

// The bench's look into the window: the value fields the driver fills from the PDOs.
struct TFormMainProbe {
  static float& WeightUnrounded(TFormMain& form) { return form.WeightUnrounded; }
  static int16_t& Weight(TFormMain& form) { return form.Weight; }
  static uint16_t& SignatureWeight(TFormMain& form) { return form.SignatureWeight; }
  static uint8_t& ZeroIndication(TFormMain& form) { return form.ZeroIndication; }
  static uint16_t& SignatureZeroIndication(TFormMain& form) { return form.SignatureZeroIndication; }
};

namespace {

using test_kit::ChildProcess;
using test_kit::HubProcess;

// Counts the events a displayed weight sets off in the whole application.
class EventCounter : public QObject {
 public:
  long paints = 0;
  long updateRequests = 0;
  long layoutRequests = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    if (event->type() == QEvent::UpdateRequest) ++updateRequests;
    if (event->type() == QEvent::LayoutRequest) ++layoutRequests;
    return QObject::eventFilter(watched, event);
  }
};

// Main-thread CPU of one paint cycle of `widget`'s window for a 4 by 4 pixel corner of
// `widget`, which draws nothing new, in ms; one every 20 ms with the event loop in between.
double cpuPerPaintCycleMs(QWidget& widget, int cycles) {
  double spent = 0;
  for (int i = 0; i < cycles; ++i) {
    runEventLoopFor(20);
    const double before = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
    widget.update(QRect(0, 0, 4, 4));
    QCoreApplication::sendPostedEvents();
    spent += clockSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
  }
  return spent * 1000.0 / cycles;
}

// The simulated module's parameters that sign its legal values.
constexpr uint32_t kSerialNumber = 73012345;
constexpr uint16_t kAdjustmentCounter = 7;

// Main-thread CPU per displayed weight, in ms: the three PDO events of one measurement as the
// pump raises them, each followed by what the event loop does next (layouts, paints); every
// weight is a new whole number, one every `spacingMs` with the event loop running in between.
double cpuPerDisplayedWeightMs(TFormMain& form, int weights, int spacingMs) {
  uint8_t id = 1;
  const auto deliver = [&](uint8_t num) {
    form.CANopenMasterPDOrx(nullptr, id, num);
    QCoreApplication::sendPostedEvents();
  };
  double spent = 0;
  for (int i = 0; i < weights; ++i) {
    if (spacingMs > 0) runEventLoopFor(spacingMs);
    const double before = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto kg = static_cast<int16_t>(1000 + i % 2000);
    TFormMainProbe::Weight(form) = kg;
    TFormMainProbe::SignatureWeight(form) =
        legal_rq730::signWeight(kSerialNumber, kAdjustmentCounter, kg);
    deliver(1);
    TFormMainProbe::ZeroIndication(form) = 0;
    TFormMainProbe::SignatureZeroIndication(form) =
        legal_rq730::signZeroIndication(kSerialNumber, kAdjustmentCounter, 0);
    deliver(2);
    TFormMainProbe::WeightUnrounded(form) = static_cast<float>(kg) + 0.25F;
    deliver(3);
    spent += clockSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
  }
  return spent * 1000.0 / weights;
}

struct Span {
  double cpuPercent = 0;  // the process's CPU, % of one core
  double pumps = 0;       // pumps per second
  double weights = 0;     // displayed weights (clipboard changes) per second
};

// The process's CPU over `ms` of the program's event loop.
Span measureSpan(int ms) {
  long changes = 0;
  const QMetaObject::Connection counting = QObject::connect(
      QApplication::clipboard(), &QClipboard::dataChanged, [&changes] { ++changes; });
  const long loops = gLoops;
  const double cpu = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double wall = clockSeconds(CLOCK_MONOTONIC);
  runEventLoopFor(ms);
  const double seconds = clockSeconds(CLOCK_MONOTONIC) - wall;
  QObject::disconnect(counting);
  return {100.0 * (clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) / seconds,
          static_cast<double>(gLoops - loops) / seconds, static_cast<double>(changes) / seconds};
}

}  // namespace

int main(int argc, char** argv) {
  const QByteArray platform = qEnvironmentVariableIsEmpty("RQ_BENCH_QPA") ? QByteArray("offscreen")
                                                                          : qgetenv("RQ_BENCH_QPA");
  qputenv("QT_QPA_PLATFORM", platform);
  QApplication application(argc, argv);
  const HubProcess hub(programDirectory() + "/canhub", {"--listen", "127.0.0.1:0"});
  const std::string bus = hub.url("bench");
  setenv("CANOPEN32_CHANNELS", ("9=" + bus).c_str(), 1);
  ChildProcess module(
      {programDirectory() + "/rq730sim", "--channel", bus, "--load", "1234.5", "--warmup-ms", "0"},
      {.inputPipe = true});
  if (module.readLine() != "ready") {
    std::fprintf(stderr, "the simulated module did not start\n");
    return 1;
  }
  TFormMain form;
  form.show();
  for (int waited = 0; waited < 15000 && !form.PanelWeight->text().endsWith(" kg"); waited += 20) {
    runEventLoopFor(20);
  }
  if (!form.PanelWeight->text().endsWith(" kg")) {
    std::fprintf(stderr, "no weight shown\n");
    return 1;
  }
  std::printf("In-process, the window against rq730sim through canhub (%s):\n",
              platform.constData());

  // The arguments shorten or lengthen the run: weights per figure, milliseconds per CPU span.
  const int weights = argc > 1 ? std::atoi(argv[1]) : 200;
  const int spanMs = argc > 2 ? std::atoi(argv[2]) : 4000;

  // One displayed weight, driven directly on the main thread (the module's steady PDOs in
  // between change nothing shown): every text new, as with a weight that only climbs.
  double spacedMs[2] = {};
  double backToBackMs[2] = {};
  for (const bool after : {false, true}) {
    useOwnTextDrawing(form, after);
    cpuPerDisplayedWeightMs(form, 10, 0);  // what a first paint loads
    spacedMs[after] = cpuPerDisplayedWeightMs(form, weights, 20);
    backToBackMs[after] = cpuPerDisplayedWeightMs(form, weights * 5, 0);
  }

  // What one weight sets off, counted over weights back to back.
  EventCounter counter;
  application.installEventFilter(&counter);
  cpuPerDisplayedWeightMs(form, weights, 0);
  application.removeEventFilter(&counter);
  std::printf("  per displayed weight: %.2f paints, %.2f update requests, %.2f layout requests\n",
              static_cast<double>(counter.paints) / weights,
              static_cast<double>(counter.updateRequests) / weights,
              static_cast<double>(counter.layoutRequests) / weights);
  // The paint cycles of the two windows alone.
  QPointer<QWidget> legalWindow;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window != &form && window->isVisible() && window->findChild<QLabel*>("weight")) {
      legalWindow = window;
    }
  }
  const double mainCycleMs = cpuPerPaintCycleMs(form, weights);
  const double legalCycleMs = legalWindow ? cpuPerPaintCycleMs(*legalWindow, weights) : 0;

  // The program's CPU: a steady weight (the module's PDOs repeat the same text, the pumps are
  // nearly all of it), and the weight moving (the module's noise of 3 kg: a new weight at
  // nearly every measurement, a few texts again and again). Two rounds, the spans of each
  // drawing taken in turn, so that a change of the machine's load meets both alike.
  Span steady;
  Span moving[2];
  const auto add = [](Span& sum, const Span& span) {
    sum.cpuPercent += span.cpuPercent / 2;
    sum.pumps += span.pumps / 2;
    sum.weights += span.weights / 2;
  };
  for (int round = 0; round < 2; ++round) {
    module.writeLine("noise 0");
    runEventLoopFor(500);
    add(steady, measureSpan(spanMs));
    module.writeLine("noise 3");
    for (const bool after : {false, true}) {
      useOwnTextDrawing(form, after);
      runEventLoopFor(500);
      add(moving[after], measureSpan(spanMs));
    }
  }
  module.writeLine("noise 0");

  const double pumpMs = steady.cpuPercent / 100.0 * 1e3 / steady.pumps;
  const std::string pumpLimit = "one pump: " + formatFigure(pumpMs) + " ms";
  for (const bool after : {false, true}) {
    reportFigure(std::string("CPU per displayed weight, ") + drawingName(after), spacedMs[after],
                 "ms", after ? "<= 0.15" : "", pumpLimit);
  }
  reportFigure("  paint cycle, nothing new: main window", mainCycleMs, "ms", "", "");
  reportFigure("  paint cycle, nothing new: legal display", legalCycleMs, "ms", "", "");
  for (const bool after : {false, true}) {
    reportFigure(std::string("  the same back to back, ") + drawingName(after), backToBackMs[after],
                 "ms", "", pumpLimit);
  }
  for (const bool after : {false, true}) {
    // What a moving weight adds to the program's CPU, per weight shown.
    const double perWeight =
        (moving[after].cpuPercent - steady.cpuPercent) / 100.0 * 1e3 / moving[after].weights;
    reportFigure(std::string("  the same at 50 PDO/s, noise, ") + drawingName(after), perWeight,
                 "ms", after ? "<= 0.15" : "", pumpLimit);
  }
  reportFigure("program CPU, steady weight", steady.cpuPercent, "%", "",
               formatFigure(steady.pumps) + " pumps/s");
  for (const bool after : {false, true}) {
    reportFigure(std::string("program CPU, weight moving, ") + drawingName(after),
                 moving[after].cpuPercent, "%", "",
                 formatFigure(moving[after].weights) + " weights/s");
  }
  for (const bool after : {false, true}) {
    reportFigure(std::string("moving / steady, ") + drawingName(after),
                 moving[after].cpuPercent / steady.cpuPercent, "x", after ? "<= 1.3" : "", "1.0");
  }
  return 0;
}
