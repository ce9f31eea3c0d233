// The CPU a moving weight costs, in-process (the program's window and libraries, as the program
// runs them) through the virtual bus (canhub) against the simulated module (rq730sim), both
// processes, so the process's CPU is the program's own:
//  - the main thread's CPU for one displayed weight whose text changed: the PDO events 1, 2 and 3
//    (the panel, the clipboard, the legal display's weight and zero indication) and the layouts
//    and paints they cause, one weight every 20 ms as the module measures (weights back to back
//    would find everything in the processor's caches and cost a fraction of that), beside the
//    CPU of one pump with nothing to deliver;
//  - the process's CPU with the weight moving (the module's noise: a new weight every 20 ms)
//    beside its CPU with a steady weight.
// Each figure is taken for the panel's large digits drawn by Qt (before) and from the panel's
// glyph images (after), in the same run.
#include <time.h>

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <string>

#include "RQ730CalibUnit.h"
#include "child_process.h"
#include "drivers/canopen.h"
#include "figures.h"
#include "legalRQ730/signature.h"

// The bench's look into the window: the value fields the driver fills from the PDOs.
struct TFormMainProbe {
  static float& WeightUnrounded(TFormMain& form) { return form.WeightUnrounded; }
  static int16_t& Weight(TFormMain& form) { return form.Weight; }
  static uint16_t& SignatureWeight(TFormMain& form) { return form.SignatureWeight; }
  static uint8_t& ZeroIndication(TFormMain& form) { return form.ZeroIndication; }
  static uint16_t& SignatureZeroIndication(TFormMain& form) {
    return form.SignatureZeroIndication;
  }
};

namespace {

// Calls of kcoLoop (linked with --wrap=kcoLoop): one per pump.
std::atomic<long> gLoops{0};

double clockSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs the main thread's event loop (blocking in it, as the program does) for `ms`.
void runEventLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The simulated module's parameters that sign its legal values.
constexpr uint32_t kSerialNumber = 73012345;
constexpr uint16_t kAdjustmentCounter = 7;

// Main-thread CPU per displayed weight, in ms: the three PDO events of one measurement as the
// pump raises them, each followed by what the event loop does next (layouts, paints); every
// weight is a new whole number, one every 20 ms, the event loop running in between.
double cpuPerDisplayedWeightMs(TFormMain& form, int weights) {
  uint8_t id = 1;
  const auto deliver = [&](uint8_t num) {
    form.CANopenMasterPDOrx(nullptr, id, num);
    QCoreApplication::sendPostedEvents();
  };
  double spent = 0;
  for (int i = 0; i < weights; ++i) {
    runEventLoopFor(20);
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

extern "C" uint16_t __real_kcoLoop(void);
extern "C" uint16_t __wrap_kcoLoop(void) {
  ++gLoops;
  return __real_kcoLoop();
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ChildProcess hub({programDirectory() + "/canhub", "--listen", "127.0.0.1:0"});
  const std::string listening = hub.readLine();  // "listening on 127.0.0.1:PORT"
  const std::string bus =
      "socketcand://127.0.0.1:" + listening.substr(listening.rfind(':') + 1) + "/bench";
  setenv("CANOPEN32_CHANNELS", ("9=" + bus).c_str(), 1);
  ChildProcess module({programDirectory() + "/rq730sim", "--channel", bus, "--load", "1234.5",
                       "--warmup-ms", "0"},
                      {}, ChildProcess::Input::pipe);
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
  std::printf("In-process, the window against rq730sim through canhub (offscreen):\n");

  // A steady weight: the module's PDOs repeat the same text; the pumps are nearly all of it.
  runEventLoopFor(500);
  const Span steady = measureSpan(argc > 2 ? std::atoi(argv[2]) : 5000);
  const double pumpUs = steady.cpuPercent / 100.0 * 1e6 / steady.pumps;
  const std::string pumpLimit = "one pump: " + formatFigure(pumpUs / 1000.0) + " ms";

  // One displayed weight, driven directly on the main thread (the module's steady PDOs in
  // between change nothing shown). The arguments shorten or lengthen the run: weights per
  // drawing, milliseconds per CPU span.
  const int weights = argc > 1 ? std::atoi(argv[1]) : 200;
  const int spanMs = argc > 2 ? std::atoi(argv[2]) : 5000;
  double perWeightMs[2] = {};
  for (const bool glyphImages : {false, true}) {
    form.PanelWeight->SetDrawsFromGlyphImages(glyphImages);
    cpuPerDisplayedWeightMs(form, 10);  // what a first paint loads
    perWeightMs[glyphImages] = cpuPerDisplayedWeightMs(form, weights);
  }
  reportFigure("CPU per displayed weight, Qt's drawing (before)", perWeightMs[0], "ms", "",
               pumpLimit);
  reportFigure("CPU per displayed weight, glyph images (after)", perWeightMs[1], "ms", "<= 0.15",
               pumpLimit);

  // The weight moving: the module's noise gives a new weight at every measurement (20 ms).
  module.writeLine("noise 3");
  Span moving[2];
  for (const bool glyphImages : {false, true}) {
    form.PanelWeight->SetDrawsFromGlyphImages(glyphImages);
    runEventLoopFor(500);
    moving[glyphImages] = measureSpan(spanMs);
  }
  module.writeLine("noise 0");
  reportFigure("program CPU, steady weight", steady.cpuPercent, "%", "", pumpLimit);
  for (const bool glyphImages : {false, true}) {
    const std::string path = glyphImages ? "glyph images (after)" : "Qt's drawing (before)";
    reportFigure("program CPU, weight moving, " + path, moving[glyphImages].cpuPercent, "%", "",
                 formatFigure(moving[glyphImages].weights) + " weights/s");
    reportFigure("moving / steady, " + path, moving[glyphImages].cpuPercent / steady.cpuPercent,
                 "x", glyphImages ? "<= 1.3" : "", "1.0");
  }
  return 0;
}
