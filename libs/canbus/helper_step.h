// The link helper's one step. A step that takes the interface down and up again (a bit rate,
// down-up) must not be cut between the two: SIGINT, SIGTERM and SIGHUP (Ctrl-C, a kill, a
// closed terminal) are ignored while it runs and take their former effect again after it. The
// step itself brings the interface up again after any refusal it sees between down and up.
// SIGKILL cannot be ignored; nothing short of it leaves the interface down.
#pragma once

#include <cstdint>

#include "canbus/can_netlink.h"
#include "canbus/link_actions.h"

namespace canbus {

LinkActionResult performHelperStep(NetlinkClient& netlink, int index, LinkAction action,
                                   uint32_t bitrate);

}  // namespace canbus
