// How a user fixes, by hand, what the library may not fix itself on a kernel CAN interface: the
// one place that writes these texts. Each names only the commands for the case at hand, each
// command with the `sudo` it needs, then how to make the setting survive re-plugging and reboots
// and how to let the program do it. Cases that root cannot fix name no root.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "canbus/group_membership.h"

namespace canbus {

enum class CanFix {
  absent,         // no such interface: plug the adapter in
  down,           // the interface is down
  bitrate,        // no or another bit rate
  busOff,         // bus-off, and the kernel does not restart it (restart-ms 0)
  cannotRestart,  // bus-off its driver cannot end, or up without carrier: down and up again
};

// restart-ms the library gives an interface whose bit rate it sets, and the persistent setting
// recommends: the kernel restarts the controller 100 ms after a bus-off.
inline constexpr uint32_t kRestartMs = 100;

// The fix for the case, e.g. for bitrate on can0 at 500000 bit/s:
//   "Fix: sudo ip link set can0 down; sudo ip link set can0 type can bitrate 500000; sudo ip
//   link set can0 up. To keep it across re-plugging and reboots: ..."
// Then how to let the program do it itself, by the user's membership of the link helper's
// group: join it (outside), log in again (listed, not in this session), nothing (in it). Never
// setcap on a program: a program that links Qt or reads its environment holds no privilege.
std::string canFixText(CanFix fix, std::string_view interface, uint32_t bitrate);
std::string canFixText(CanFix fix, std::string_view interface, uint32_t bitrate,
                       GroupMembership helperGroup);

// The group whose members may run the link helper.
inline constexpr const char* kLinkHelperGroup = "dialout";

// The bit rate as systemd-networkd writes it: 500K, 1M, 33333.
std::string networkdBitrate(uint32_t bitrate);

}  // namespace canbus
