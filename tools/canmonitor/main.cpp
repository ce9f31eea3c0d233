// canmonitor: a window on a CANopen network through the master component and libcanopen32:
// the network and node statistics tables, NMT, heartbeat, node guarding, SYNC, TIME, PDO
// reception, the signals of the PDOs with a live plot, and single SDO transfers; or, with
// --signals-csv, the signals recorded to a file without a window. See monitor_options.h for the
// command line.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "eds/file.h"
#include "monitor_options.h"
#include "monitor_window.h"
#include "qt_options.h"
#include "signals_recording.h"
#include "terminal_text/printable.h"

int main(int argc, char* argv[]) {
  // Answered before the application exists, so that they need no display.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(can_monitor::kUsage, stdout);
      return 0;
    }
    if (argument == "--version") {
      std::printf("canmonitor %s\n", RQ_VERSION);
      return 0;
    }
  }
  // The arguments are checked before the application exists too: creating it needs a display,
  // and without one Qt aborts. Qt's own options are left to Qt.
  QStringList arguments;
  for (const std::string& argument : qt_options::withoutQtOptions(argc, argv)) {
    arguments.append(QString::fromLocal8Bit(argument));
  }
  auto parsed = can_monitor::parseOptions(arguments);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "canmonitor: %s\n%s", error->c_str(), can_monitor::kUsage);
    return 2;
  }
  auto options = std::get<can_monitor::Options>(std::move(parsed));
  std::optional<eds::DataSheet> dataSheet;
  if (options.edsFile) {
    auto loaded = eds::loadDataSheet(*options.edsFile);
    if (const auto* error = std::get_if<std::string>(&loaded)) {
      // The message quotes the file, which must not drive the terminal.
      std::fprintf(stderr, "canmonitor: %s\n", terminal_text::printable(*error).c_str());
      return 2;
    }
    dataSheet = std::move(std::get<eds::DataSheet>(loaded));
  }
  if (options.signalsCsv) {
    // No window: the offscreen platform unless the user chose one, so no display is needed.
    if (can_monitor::needsOffscreenPlatform(std::getenv("QT_QPA_PLATFORM"),
                                            qt_options::choosesPlatform(argc, argv))) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    return can_monitor::runSignalsRecording(argc, argv, std::move(options), std::move(dataSheet));
  }
  QApplication application(argc, argv);
  // The window's class (X11) and app id (Wayland) name its desktop entry, so that docks match
  // the window to its launcher.
  QApplication::setApplicationName(QStringLiteral("canmonitor"));
  QGuiApplication::setDesktopFileName(QStringLiteral("rq730calib-canmonitor"));
  can_monitor::MonitorWindow window(std::move(options), std::move(dataSheet));
  window.show();
  return QApplication::exec();
}
