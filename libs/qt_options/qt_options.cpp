#include "qt_options.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace qt_options {
namespace {

// Every option Qt 6 takes from a command line (each also with two dashes), by where Qt takes
// it. Qt's documentation names only some of them; the others are taken all the same. The
// wayland platform plugin takes none of its own.
// Those followed by a value.
constexpr std::array<std::string_view, 17> kWithValue = {
    // QCoreApplication
    "qmljsdebugger",
    // QGuiApplication; -geometry, -title and -icon on X11, as -qwindowgeometry, -qwindowtitle
    // and -qwindowicon
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "style", "geometry", "title", "icon",
    // the xcb (X11) platform plugin
    "display", "name", "visual",
    // QApplication
    "stylesheet"};
// Those that stand alone.
constexpr std::array<std::string_view, 8> kAlone = {
    // QGuiApplication
    "reverse", "testability",
    // the xcb platform plugin; -sync, which Qt 6 no longer takes, is passed over as before
    "nograb", "dograb", "sync",
    // QApplication; -qdevel and -qdebug are no longer used, but still taken
    "widgetcount", "qdevel", "qdebug"};
// Those also taken as "-name=VALUE".
constexpr std::array<std::string_view, 3> kJoined = {"qmljsdebugger", "style", "stylesheet"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::vector<std::string> withoutQtOptions(int argc, const char* const argv[]) {
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (name.size() < 2 || name[0] != '-') {
      rest.emplace_back(argv[i]);
      continue;
    }
    name.remove_prefix(name.starts_with("--") ? 2 : 1);
    if (among(kAlone, name)) continue;
    if (among(kWithValue, name) && i + 1 < argc) {
      ++i;  // its value
      continue;
    }
    const std::size_t equals = name.find('=');
    if (equals != std::string_view::npos && among(kJoined, name.substr(0, equals))) continue;
    rest.emplace_back(argv[i]);
  }
  return rest;
}

bool choosesPlatform(int argc, const char* const argv[]) {
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (name.size() < 2 || name[0] != '-') continue;
    name.remove_prefix(name.starts_with("--") ? 2 : 1);
    if (!among(kWithValue, name) || i + 1 >= argc) continue;
    if (name == "platform") return true;
    ++i;  // the value of another option, even when it reads "-platform"
  }
  return false;
}

}  // namespace qt_options
