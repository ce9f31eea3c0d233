/*
 * Turns a failed channel open into a kcoInit code and a text that starts with the hardware code
 * and the URL. A hint is added only when the error's own message does not already say the fix.
 */
#include "init_failure.h"

#include "canbus/can_fixes.h"

namespace canopen32 {

InitFailure initFailureFor(uint8_t hardware, const std::string& url, const canbus::Error& error,
                           uint32_t bitrate) {
  const std::string where =
      "kcoInit: hardware code " + std::to_string(hardware) + " (" + url + "): ";
  switch (error.kind) {
    case canbus::ErrorKind::badUrl: return {kInitBadUrl, where + error.message};
    case canbus::ErrorKind::noSuchInterface: {
      const bool hint = url.starts_with("socketcand://") && !error.saysTheFix;
      return {kInitNoInterface, where + error.message + (hint ? " (is the hub running?)" : "")};
    }
    case canbus::ErrorKind::notSupported: return {kInitNoKernelCan, where + error.message};
    case canbus::ErrorKind::permissionDenied: return {kInitPermission, where + error.message};
    case canbus::ErrorKind::bitrateMismatch: {
      std::string text = where + error.message;
      constexpr std::string_view kSocketcan = "socketcan://";
      if (!error.saysTheFix && url.starts_with(kSocketcan)) {
        text += " " +
                canbus::canFixText(canbus::CanFix::bitrate, url.substr(kSocketcan.size()), bitrate);
      }
      return {kInitBitrateMismatch, text};
    }
    // Any other error kind gets the generic kInitFailed code with the channel's message.
    default: return {kInitFailed, where + error.message};
  }
}

}  // namespace canopen32
