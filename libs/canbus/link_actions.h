// The changes to a CAN interface that need CAP_NET_ADMIN, as whole steps: give it a bit rate
// (down, the rate, restart-ms where the driver allows it, up), bring it up, restart a bus-off
// controller, take it down and up. The library does them itself when it holds the capability;
// otherwise the privileged link helper (tools/canlink) does them for it, through the same code.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "canbus/can_netlink.h"

namespace canbus {

enum class LinkAction { setBitrate, bringUp, restart, downUp };

// "bitrate", "up", "restart", "down-up": the helper's words for the actions.
std::string_view toString(LinkAction action);
std::optional<LinkAction> parseLinkAction(std::string_view word);

// What a step came to: 0 or the errno value of the request the kernel refused. For setBitrate
// also what the restart-ms request came to (drivers without restart refuse it; the rate is
// kept all the same).
struct LinkActionResult {
  int error = 0;
  int restartMsError = 0;
  friend bool operator==(const LinkActionResult&, const LinkActionResult&) = default;
};

// Does the step on the interface with this index over rtnetlink. `bitrate` is for setBitrate.
LinkActionResult performLinkAction(NetlinkClient& netlink, int index, LinkAction action,
                                   uint32_t bitrate);

// Who does the steps for a channel: (interface name, its index, action, bit rate) -> result.
using LinkAdmin =
    std::function<LinkActionResult(const std::string& name, int index, LinkAction, uint32_t)>;

// The library itself, over this netlink.
LinkAdmin directLinkAdmin(NetlinkExchange netlink);

// Whether the rate is one of CiA 301's (cia301::kBitRates), the only ones the helper sets.
bool isCiaBitrate(uint32_t bitrate);

// Whether the kernel would take this as an interface name (1..15 bytes, not "." or "..", no
// '/', ':' or white space): what the helper accepts, and what the library hands it.
bool isValidInterfaceName(std::string_view name);

}  // namespace canbus
