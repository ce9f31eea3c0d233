// Program entry: the platform, the application, its one window, and the application's exception
// report.
#include <QApplication>
#include <cstdlib>

#include "CommandLine.h"
#include "ErrorMessage.h"
#include "PlatformChoice.h"
#include "RQ730CalibUnit.h"
#include "qt_options.h"

int main(int argc, char* argv[]) {
  if (const auto exitCode = AnswerCommandLine(argc, argv)) return *exitCode;
  const auto platform = PlatformForSession([](const char* name) { return std::getenv(name); },
                                           qt_options::choosesPlatform(argc, argv));
  if (platform) setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("RQ730Calib"));
  // The desktop entry's name: the Wayland app id, so that docks match the window to its
  // launcher (on X11 the window class RQ730Calib matches the entry's StartupWMClass).
  QGuiApplication::setDesktopFileName(QStringLiteral("rq730calib"));
  InstallErrorBoxExceptionReport();

  TFormMain FormMain;
  FormMain.show();
  return QApplication::exec();
}
