/*
 * Chooses a Qt platform from an environment lookup that is passed in, so it runs without the real
 * environment.
 */
#include "PlatformChoice.h"

#include <string_view>

namespace {

bool isSet(const EnvironmentLookup& environment, const char* name) {
  const char* value = environment(name);
  // A variable set to an empty string counts as not set.
  return value != nullptr && *value != '\0';
}

}  // namespace

std::optional<std::string> PlatformForSession(const EnvironmentLookup& environment,
                                              bool platformOnCommandLine) {
  if (platformOnCommandLine || isSet(environment, "QT_QPA_PLATFORM")) return std::nullopt;
  // The same signs of a Wayland session that Qt itself goes by.
  const char* sessionType = environment("XDG_SESSION_TYPE");
  const bool wayland = isSet(environment, "WAYLAND_DISPLAY") ||
                       (sessionType != nullptr && std::string_view(sessionType) == "wayland");
  // Both a Wayland sign and a non-empty DISPLAY are needed: WAYLAND_DISPLAY alone, with no
  // DISPLAY, leaves Qt's choice.
  if (!wayland || !isSet(environment, "DISPLAY")) return std::nullopt;
  return "xcb;wayland";
}
