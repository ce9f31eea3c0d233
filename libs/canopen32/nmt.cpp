/*
 * Checks the node ID, then sends one NMT frame and turns the send result into a Request.
 */
#include "nmt.h"

#include "cia301/cob_id.h"

namespace canopen32 {

Request sendNmt(Context& context, uint8_t node, cia301::NmtCommand command) {
  if (node > cia301::kLastNodeId) return Request::badNode;
  return refusalFor(context.send(cia301::kNmt, {static_cast<uint8_t>(command), node}));
}

}  // namespace canopen32
