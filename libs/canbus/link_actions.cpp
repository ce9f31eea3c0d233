#include "canbus/link_actions.h"

#include <net/if.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "canbus/can_fixes.h"
#include "cia301/bit_rates.h"

namespace canbus {

std::string_view toString(LinkAction action) {
  switch (action) {
    case LinkAction::setBitrate: return "bitrate";
    case LinkAction::bringUp: return "up";
    case LinkAction::restart: return "restart";
    case LinkAction::downUp: return "down-up";
  }
  return "?";
}

std::optional<LinkAction> parseLinkAction(std::string_view word) {
  for (const LinkAction action :
       {LinkAction::setBitrate, LinkAction::bringUp, LinkAction::restart, LinkAction::downUp}) {
    if (word == toString(action)) return action;
  }
  return std::nullopt;
}

LinkActionResult performLinkAction(NetlinkClient& netlink, int index, LinkAction action,
                                   uint32_t bitrate) {
  LinkActionResult result;
  switch (action) {
    case LinkAction::setBitrate: {
      // The rate and restart-ms may only change while the interface is down; it comes up again
      // whatever they came to, so that a refusal does not leave it down.
      if ((result.error = netlink.setUp(index, false)) != 0) return result;
      result.error = netlink.setBitrate(index, bitrate);
      if (result.error == 0) result.restartMsError = netlink.setRestartMs(index, kRestartMs);
      const int upError = netlink.setUp(index, true);
      if (result.error == 0) result.error = upError;
      return result;
    }
    case LinkAction::bringUp: result.error = netlink.setUp(index, true); return result;
    case LinkAction::restart: result.error = netlink.restart(index); return result;
    case LinkAction::downUp:
      // Opening the interface again turns its carrier on: the one end of a bus-off for a
      // driver that cannot restart its controller.
      result.error = netlink.setUp(index, false);
      if (result.error == 0) result.error = netlink.setUp(index, true);
      return result;
  }
  result.error = EINVAL;
  return result;
}

LinkAdmin directLinkAdmin(NetlinkExchange exchange) {
  return [netlink = NetlinkClient(std::move(exchange))](
             const std::string&, int index, LinkAction action, uint32_t bitrate) mutable {
    return performLinkAction(netlink, index, action, bitrate);
  };
}

bool isCiaBitrate(uint32_t bitrate) { return cia301::isBitRate(bitrate); }

bool isValidInterfaceName(std::string_view name) {
  if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '/' || c == ':' || std::isspace(byte) != 0 || byte < 0x20 || byte == 0x7f;
  });
}

}  // namespace canbus
