/*
 * Tests two checks: which platform the program asks Qt for, given the session's environment
 * variables, and whether the command line already names one. The `choose` helper turns a map into
 * a getenv-style lookup for `PlatformForSession`, so each case sets exactly the variables it lists
 * and no others. The second test feeds argument vectors to `qt_options::choosesPlatform`.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "PlatformChoice.h"
#include "qt_options.h"

namespace {

using Environment = std::map<std::string, std::string>;

// Adapts a map to the lookup `PlatformForSession` takes: an absent name gives nullptr, and a name
// set to "" gives an empty string. That lets the cases with "" check set-but-empty variables apart
// from missing ones. The returned pointers stay valid while `variables` lives, which covers the
// whole call.
std::optional<std::string> choose(const Environment& variables, bool platformOnCommandLine) {
  return PlatformForSession(
      [&variables](const char* name) -> const char* {
        auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
      },
      platformOnCommandLine);
}

}  // namespace

TEST(PlatformChoice, X11ThroughXWaylandOnlyOnAWaylandSessionWhereTheUserChoseNothing) {
  // Qt reads a semicolon list as platforms to try in order: xcb first, then wayland if xcb cannot
  // start.
  const std::string x11 = "xcb;wayland";
  const struct {
    Environment environment;
    bool platformOnCommandLine;
    std::optional<std::string> platform;
  } cases[] = {
      // Wayland sessions with XWayland: X11, so that the legal display can be placed.
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, false, x11},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, false, x11},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":1"},
        {"QT_QPA_PLATFORM", ""}},
       false,
       x11},
      // The user's choice holds.
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}},
       false,
       std::nullopt},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "offscreen"}},
       false,
       std::nullopt},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, true, std::nullopt},
      // No X server to run on: Qt's own choice (the program must start at all).
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, false, std::nullopt},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}}, false, std::nullopt},
      // Not Wayland: X11 sessions, other session types, nothing at all.
      {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, false, std::nullopt},
      {{{"XDG_SESSION_TYPE", "tty"}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", ""}}, false,
       std::nullopt},
      {{}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string described;
    // Lists the case's variables as "NAME=value ", in the map's key order, so a failing case shows
    // its environment.
    for (const auto& [name, value] : c.environment) described += name + "=" + value + " ";
    EXPECT_EQ(choose(c.environment, c.platformOnCommandLine), c.platform)
        << described << (c.platformOnCommandLine ? "-platform" : "");
  }
}

// A platform counts as chosen only when -platform or --platform is followed by a value. A bare
// trailing -platform, one that is another option's value, or a longer option name like
// -platformtheme chooses nothing.
TEST(PlatformChoice, TheCommandLineChoosesThePlatformOnlyThroughThePlatformOption) {
  const struct {
    std::vector<const char*> argv;
    bool chooses;
  } cases[] = {
      {{"RQ730Calib", "-platform", "xcb"}, true},
      {{"RQ730Calib", "--platform", "wayland"}, true},
      {{"RQ730Calib", "-style", "Fusion", "-platform", "offscreen"}, true},
      {{"RQ730Calib"}, false},
      {{"RQ730Calib", "-platform"}, false},  // no value: Qt takes nothing
      {{"RQ730Calib", "-title", "-platform"}, false},  // the title's value
      {{"RQ730Calib", "-platformtheme", "gtk3"}, false},
      {{"RQ730Calib", "--version"}, false},
  };
  // argc comes from the vector's size, and argv is the vector's own array of pointers.
  for (const auto& c : cases) {
    EXPECT_EQ(qt_options::choosesPlatform(static_cast<int>(c.argv.size()), c.argv.data()),
              c.chooses)
        << c.argv.size() << " arguments, last " << c.argv.back();
  }
}
