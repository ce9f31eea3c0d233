// The Qt platform the program asks for before its QApplication exists. On a Wayland session it
// runs on X11 through XWayland: Wayland lets no client place its own windows, and the legal
// display must open below the main window, where the operator expects it.
#pragma once

#include <functional>
#include <optional>
#include <string>

// Looks up one environment variable; nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The value for QT_QPA_PLATFORM, or nothing to leave the choice to Qt: nothing when the user
// chose a platform (QT_QPA_PLATFORM or -platform), when the session is not Wayland, or when no
// X server (XWayland) is announced in DISPLAY. Wayland stays the fallback should the X server not
// answer, so that the program still starts.
std::optional<std::string> PlatformForSession(const EnvironmentLookup& environment,
                                              bool platformOnCommandLine);
