/*
 * Builds the advice shown for a CAN interface that is missing, down, at the wrong bit rate,
 * bus-off or unable to restart. Each fix text joins the `ip link` commands for that case, a
 * persistent systemd-networkd setup made by persistent, and helperAdvice's hint about the dialout
 * group. The three-argument canFixText looks up the process's own membership of kLinkHelperGroup
 * and passes it to the four-argument form.
 */
#include "canbus/can_fixes.h"

namespace canbus {
namespace {

std::string persistent(const std::string& name, uint32_t bitrate) {
  return " To keep the bit rate and the automatic restart across re-plugging and reboots, let "
         "systemd-networkd set them: a file /etc/systemd/network/80-" +
         name + ".network with \"[Match] Name=" + name +
         "\" and \"[CAN] BitRate=" + networkdBitrate(bitrate) +
         " RestartSec=" + std::to_string(kRestartMs) +
         "ms\" (one setting per line), then: sudo systemctl enable --now systemd-networkd "
         "(or a udev rule that runs the commands when the adapter appears).";
}

// The program changes interfaces through the package's link helper, which only root and the
// group dialout may run. A member is not told to join it again.
std::string helperAdvice(GroupMembership helperGroup) {
  switch (helperGroup) {
    case GroupMembership::outside:
      return " Or let the program do this itself: join the group dialout (sudo adduser $USER "
             "dialout, then log in again), whose members may run the package's CAN link helper.";
    case GroupMembership::listedNotInSession:
      return " Or let the program do this itself: you were added to the group dialout, whose "
             "members may run the package's CAN link helper; log in again so that your session "
             "has it.";
    // The session already has the group, so no hint is added.
    case GroupMembership::inSession: return {};
  }
  // Reached only for a value outside the enumerators; such a value also gets no hint.
  return {};
}

}  // namespace

std::string networkdBitrate(uint32_t bitrate) {
  // The zero check keeps 0 from becoming "0M". For example, 1000000 gives "1M", 500000 gives
  // "500K", and 33333 stays "33333".
  if (bitrate != 0 && bitrate % 1000000 == 0) return std::to_string(bitrate / 1000000) + "M";
  if (bitrate != 0 && bitrate % 1000 == 0) return std::to_string(bitrate / 1000) + "K";
  return std::to_string(bitrate);
}

std::string canFixText(CanFix fix, std::string_view interface, uint32_t bitrate) {
  return canFixText(fix, interface, bitrate, processMembership(kLinkHelperGroup));
}

std::string canFixText(CanFix fix, std::string_view interface, uint32_t bitrate,
                       GroupMembership helperGroup) {
  const std::string name(interface);
  const std::string advice = helperAdvice(helperGroup);
  const std::string ip = "sudo ip link set " + name;
  switch (fix) {
    case CanFix::absent:
      // No persistent setup or group hint is added here, since there is no interface yet to
      // configure.
      return "Plug in the adapter and check with `ip link show type can` that " +
             (name.empty() ? std::string("it") : name) + " appears.";
    case CanFix::down: return "Fix: " + ip + " up." + persistent(name, bitrate) + advice;
    case CanFix::bitrate:
      // SocketCAN takes a new bit rate only while the link is down, so the text says down, set, up
      // in that order.
      return "Fix: " + ip + " down; " + ip + " type can bitrate " + std::to_string(bitrate) + "; " +
             ip + " up." + persistent(name, bitrate) + advice;
    case CanFix::busOff:
      return "Fix: " + ip + " type can restart." + persistent(name, bitrate) + advice;
    // Only down and up help here: no `type can restart`, no RestartSec= (such a driver refuses
    // both).
    case CanFix::cannotRestart: return "Fix: " + ip + " down; " + ip + " up." + advice;
  }
  return {};
}

}  // namespace canbus
