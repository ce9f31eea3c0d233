// Qt's own command-line options pass, whatever part of Qt takes them: every option Qt's
// documentation lists, and those its code takes beyond that list (the xcb platform plugin's
// -visual among them). A program's own argument after them is still found, and only -platform
// chooses the platform.
#include "qt_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct QtOption {
  const char* where;                   // where Qt names or takes it
  std::vector<std::string> arguments;  // the option with a value where it takes one
};

// The options as Qt 6's documentation lists them, in Debian's qt6-base-doc-html (6.8; Debian
// 12 has no Qt 6 documentation package, so the list is written here):
//   /usr/share/qt6/doc/qtgui/qguiapplication.html, QGuiApplication::QGuiApplication(),
//     "Supported Command Line Options", and its list "available for X11"
//   /usr/share/qt6/doc/qtwidgets/qapplication.html, QApplication::QApplication()
//   /usr/share/qt6/doc/qtwidgets/qwidget.html, QWidget::grabMouse() (-nograb)
// The documentation of the wayland platform plugin (qt6-wayland-doc-html,
// /usr/share/qt6/doc/qtwaylandclient/) lists no command-line option: the plugin takes none.
// -qwindowicon and -qwindowtitle are listed without their value; Qt takes one.
const std::vector<QtOption> kDocumented = {
    {"qguiapplication.html", {"-platform", "xcb"}},
    {"qguiapplication.html", {"-platform", "windows:dialogs=xp,fontengine=freetype"}},
    {"qguiapplication.html", {"-platformpluginpath", "/opt/plugins"}},
    {"qguiapplication.html", {"-platformtheme", "gtk3"}},
    {"qguiapplication.html", {"-plugin", "evdevtouch"}},
    {"qguiapplication.html", {"-qmljsdebugger=port:1234,block"}},
    {"qguiapplication.html", {"-qwindowgeometry", "100x100+50+50"}},
    {"qguiapplication.html", {"-qwindowicon", "/tmp/icon.png"}},
    {"qguiapplication.html", {"-qwindowtitle", "Scale"}},
    {"qguiapplication.html", {"-reverse"}},
    {"qguiapplication.html", {"-session", "1234_5678"}},
    {"qguiapplication.html, X11", {"-display", ":0.0"}},
    {"qguiapplication.html, X11", {"-geometry", "100x100+50+50"}},
    {"qapplication.html", {"-style=Fusion"}},
    {"qapplication.html", {"-style", "Fusion"}},
    {"qapplication.html", {"-stylesheet=/tmp/look.qss"}},
    {"qapplication.html", {"-stylesheet", "/tmp/look.qss"}},
    {"qapplication.html", {"-widgetcount"}},
    {"qwidget.html", {"-nograb"}},
};

// Taken by Qt 6's code (6.4, Debian 12's) though its documentation does not list them:
//   src/plugins/platforms/xcb/qxcbintegration.cpp, QXcbIntegration::QXcbIntegration()
//   src/gui/kernel/qguiapplication.cpp, QGuiApplicationPrivate::createPlatformIntegration()
//     (-title and -icon where xcb is the platform) and QGuiApplicationPrivate::init()
//   src/corelib/kernel/qcoreapplication.cpp, QCoreApplicationPrivate::processCommandLineArguments()
//   src/widgets/kernel/qapplication.cpp, QApplicationPrivate::process_cmdline()
const std::vector<QtOption> kTakenBeyondTheDocumentation = {
    {"xcb plugin", {"-visual", "0x21"}},
    {"xcb plugin", {"-name", "rq730calib"}},
    {"xcb plugin", {"-dograb"}},
    {"QGuiApplication on X11", {"-title", "Scale"}},
    {"QGuiApplication on X11", {"-icon", "/tmp/icon.png"}},
    {"QGuiApplication", {"-testability"}},
    {"QCoreApplication", {"-qmljsdebugger", "port:1234"}},
    {"QApplication", {"-qdevel"}},
    {"QApplication", {"-qdebug"}},
};

std::vector<std::string> withoutQtOptions(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "RQ730Calib");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return qt_options::withoutQtOptions(static_cast<int>(argv.size()), argv.data());
}

bool choosesPlatform(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "RQ730Calib");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return qt_options::choosesPlatform(static_cast<int>(argv.size()), argv.data());
}

// The option as given, and with two dashes ("--visual 0x21", "--style=Fusion").
std::vector<std::vector<std::string>> Spellings(const QtOption& option) {
  std::vector<std::string> twoDashes = option.arguments;
  twoDashes.front().insert(0, "-");
  return {option.arguments, twoDashes};
}

void ExpectPassedOver(const std::vector<QtOption>& options) {
  for (const QtOption& option : options) {
    for (const std::vector<std::string>& spelling : Spellings(option)) {
      std::string described = option.where;
      for (const std::string& argument : spelling) described += " " + argument;
      std::vector<std::string> line = spelling;
      line.push_back("--bogus");
      EXPECT_EQ(withoutQtOptions(line), std::vector<std::string>{"--bogus"}) << described;
      line.insert(line.begin(), "stray");
      EXPECT_EQ(withoutQtOptions(line), (std::vector<std::string>{"stray", "--bogus"}))
          << described;
      const bool platform = spelling.front() == "-platform" || spelling.front() == "--platform";
      EXPECT_EQ(choosesPlatform(spelling), platform) << described;
    }
  }
}

}  // namespace

TEST(QtOptions, EveryOptionQtDocumentsIsPassedOverWithItsValue) { ExpectPassedOver(kDocumented); }

TEST(QtOptions, OptionsQtTakesBeyondItsDocumentationArePassedOverWithTheirValue) {
  ExpectPassedOver(kTakenBeyondTheDocumentation);
}

// A value is the option's, even when it reads as an option; an option that needs a value and
// comes last is not Qt's (Qt takes nothing then).
TEST(QtOptions, ValueIsTheOptionsAndALastOptionWithoutValueIsNotQts) {
  EXPECT_EQ(withoutQtOptions({"-visual", "-platform", "stray"}), std::vector<std::string>{"stray"});
  EXPECT_FALSE(choosesPlatform({"-visual", "-platform"}));
  EXPECT_FALSE(choosesPlatform({"-display", "-platform", "xcb"}));
  EXPECT_EQ(withoutQtOptions({"-visual"}), std::vector<std::string>{"-visual"});
  EXPECT_EQ(withoutQtOptions({"-qmljsdebugger"}), std::vector<std::string>{"-qmljsdebugger"});
  EXPECT_EQ(withoutQtOptions({"-visual=0x21"}), std::vector<std::string>{"-visual=0x21"});
}
