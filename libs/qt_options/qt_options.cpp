#include "qt_options.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace qt_options {
namespace {

// QGuiApplication's, its X11 platform's and QApplication's options (Qt 6) that take a value.
constexpr std::array<std::string_view, 15> kWithValue = {
    "platform", "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle", "session",     "display", "geometry",
    "title",    "icon",            "name",        "style",   "stylesheet"};
// ... and those that stand alone.
constexpr std::array<std::string_view, 6> kAlone = {"reverse", "testability", "widgetcount",
                                                    "nograb",  "dograb",      "sync"};
// Those taken only as "-name=VALUE".
constexpr std::array<std::string_view, 3> kJoined = {"style", "stylesheet", "qmljsdebugger"};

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
