#include "signals_recording.h"

#include <QApplication>
#include <QTimer>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "monitor_window.h"
#include "signal_board.h"
#include "signals_csv.h"
#include "stop_signals.h"
#include "terminal_text/printable.h"

namespace can_monitor {
namespace {

// How often a write error (a full disk) is looked for while recording.
constexpr int kWriteCheckMs = 1000;

}  // namespace

bool needsOffscreenPlatform(const char* environmentPlatform, bool platformOnCommandLine) {
  return !platformOnCommandLine && (environmentPlatform == nullptr || *environmentPlatform == 0);
}

int runSignalsRecording(int& argc, char* argv[], Options options,
                        std::optional<eds::DataSheet> dataSheet) {
  const std::string path = *options.signalsCsv;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    std::fprintf(stderr, "canmonitor: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  // Before the application and the master's worker thread exist: they inherit the blocking.
  StopSignals stopSignals;
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("canmonitor"));
  const std::optional<double> duration = options.duration;
  bool failed = false;
  {
    SignalsCsv csv(file);
    MonitorWindow monitor(std::move(options), std::move(dataSheet));
    monitor.signalBoard().setCsv(&csv);
    monitor.onLog = [](const QString& line) {
      // A node's texts and the EDS's names are in it: they must not drive the terminal.
      std::fprintf(stderr, "canmonitor: %s\n",
                   terminal_text::printable(line.toStdString()).c_str());
    };
    stopSignals.watch([](int) { QCoreApplication::quit(); });
    if (duration) {
      QTimer::singleShot(static_cast<int>(std::lround(*duration * 1000)), Qt::PreciseTimer,
                         &application, [] { QCoreApplication::quit(); });
    }
    QTimer writeCheck;
    QObject::connect(&writeCheck, &QTimer::timeout, [&] {
      file.flush();
      if (!file) {
        failed = true;
        QCoreApplication::quit();
      }
    });
    writeCheck.start(kWriteCheckMs);
    QApplication::exec();
    monitor.signalBoard().setCsv(nullptr);
  }
  file.flush();
  file.close();
  if (failed || !file) {
    std::fprintf(stderr, "canmonitor: writing %s failed\n", path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace can_monitor
