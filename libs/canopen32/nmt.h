// NMT master: one command frame on COB-ID 0x000, [command specifier, node (0 = all)].
#pragma once

#include <cstdint>

#include "cia301/nmt.h"
#include "service_context.h"

namespace canopen32 {

// Sends the command to the node (0: to all nodes); accepted when it went out.
Request sendNmt(Context& context, uint8_t node, cia301::NmtCommand command);

}  // namespace canopen32
