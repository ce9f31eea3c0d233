#include "signals_recording.h"

#include <QApplication>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <memory>

#include "monitor_window.h"
#include "safe_file/line_stream.h"
#include "safe_file/output_file.h"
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
  // A new file takes the name (never a link's target); whole rows only reach it.
  safe_file::Opened opened = safe_file::OutputFile::replaceAtOnce(path);
  if (auto* reason = std::get_if<std::string>(&opened)) {
    std::fprintf(stderr, "canmonitor: cannot write %s: %s\n", path.c_str(), reason->c_str());
    return 1;
  }
  safe_file::OutputFile& file = std::get<safe_file::OutputFile>(opened);
  safe_file::LineStream rows(file);
  // Before the application and the master's worker thread exist: they inherit the blocking.
  StopSignals stopSignals;
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("canmonitor"));
  const std::optional<double> duration = options.duration;
  {
    SignalsCsv csv(rows);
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
      rows.flush();
      if (file.failed()) QCoreApplication::quit();
    });
    writeCheck.start(kWriteCheckMs);
    QApplication::exec();
    monitor.signalBoard().setCsv(nullptr);
  }
  rows.flush();
  if (const std::optional<std::string>& reason = file.failure()) {
    std::fprintf(stderr,
                 "canmonitor: writing %s failed: %s; the file ends with the last whole row\n",
                 path.c_str(), reason->c_str());
    return 1;
  }
  return 0;
}

}  // namespace can_monitor
