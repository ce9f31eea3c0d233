/*
 * Keeps the receive and transmit PDOs keyed by COB-ID. install builds a Pdo from its mapped spans
 * and their total length; a receive PDO subscribes its COB-ID, so that handle copies frame bytes
 * into the mapped memory, while tick packs the mapped memory of each due transmit PDO into a
 * frame. remove undoes install, including the subscription, and nextDeadline gives the earliest
 * transmit schedule.
 */
#include "pdo.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "cia301/cob_id.h"

namespace canopen32 {

uint32_t Pdos::cobIdOf(uint8_t node, uint8_t num, PdoDirection direction) {
  // The node transmits what the master receives, and the other way round.
  return direction == PdoDirection::receive ? cia301::tpdoCobId(num, node)
                                            : cia301::rpdoCobId(num, node);
}

void Pdos::remove(uint8_t node, uint8_t num, PdoDirection direction) {
  // Invalid input is ignored here, whereas install reports it as badNode or badNumber.
  if (!cia301::isNodeId(node) || num < 1 || num > kPdoCount) return;
  const uint32_t cobId = cobIdOf(node, num, direction);
  if (direction == PdoDirection::receive) {
    receive_.erase(cobId);
    context_.subscriptions().unsubscribe(cobId);
    // Reports for this PDO that are still pending in the context are dropped as well.
    context_.dropPending<PdoReceived>(node, num);
  } else {
    transmit_.erase(cobId);
    context_.dropPending<PdoTransmitted>(node, num);
  }
}

Request Pdos::install(Now now, uint8_t node, uint8_t num, PdoDirection direction,
                      std::vector<MappedObject> mapped, Duration eventTime, Duration inhibitTime) {
  if (!cia301::isNodeId(node)) return Request::badNode;
  if (num < 1 || num > kPdoCount) return Request::badNumber;
  const uint32_t cobId = cobIdOf(node, num, direction);
  Pdo pdo;
  pdo.node = node;
  pdo.num = num;
  for (const MappedObject& object : mapped) pdo.totalLength += object.size();
  pdo.mapped = std::move(mapped);
  if (direction == PdoDirection::transmit) {
    if (eventTime.count() != 0) {
      // The period is never shorter than the inhibit time: an event time of 10 ms with an inhibit
      // time of 25 ms gives a 25 ms period. The first send is due one period after install.
      const Duration period = std::max(eventTime, inhibitTime);
      pdo.schedule.start(now.steady, period, period, inhibitTime);
    }
    // Installing under an existing COB-ID replaces the old PDO. With an event time of 0 the
    // schedule is never started, so the PDO is never due.
    transmit_[cobId] = std::move(pdo);
    return Request::accepted;
  }
  receive_[cobId] = std::move(pdo);
  // The callback captures this, so a subscription must not outlive this Pdos object.
  context_.subscriptions().subscribe(
      cobId, node, [this](Now, uint8_t, const canbus::Frame& frame) { handle(frame); });
  return Request::accepted;
}

void Pdos::handle(const canbus::Frame& frame) {
  const auto it = receive_.find(frame.id);
  if (frame.remote || it == receive_.end()) return;
  const Pdo& pdo = it->second;
  // A frame too short for the mapping is dropped: no mapped object is half written.
  if (frame.length < pdo.totalLength) return;
  size_t offset = 0;
  for (const MappedObject& object : pdo.mapped) {
    // The objects are filled in mapping order from byte 0: a 2-byte and a 4-byte object take bytes
    // 0–1 and 2–5. Frame bytes beyond totalLength are ignored.
    std::memcpy(object.data(), frame.data.data() + offset, object.size());
    offset += object.size();
  }
  context_.emit(PdoReceived{pdo.node, pdo.num});
}

void Pdos::tick(Now now) {
  for (auto& [cobId, pdo] : transmit_) {
    if (!pdo.schedule.due(now.steady)) continue;
    std::array<uint8_t, 8> data{};
    size_t offset = 0;
    for (const MappedObject& object : pdo.mapped) {
      std::memcpy(data.data() + offset, object.data(), object.size());
      offset += object.size();
    }
    // Only the mapped bytes are sent (a totalLength of 6 gives a 6-byte frame), and a send that
    // fails is not reported.
    if (context_.send(cobId, std::span<const uint8_t>(data.data(), pdo.totalLength)) ==
        SendResult::sent) {
      context_.emit(PdoTransmitted{pdo.node, pdo.num});
    }
  }
}

std::optional<Duration> Pdos::nextDeadline() const {
  std::optional<Duration> next;
  // Receive PDOs have no schedule, so only transmit PDOs count here.
  for (const auto& [cobId, pdo] : transmit_) next = earliest(next, pdo.schedule.next());
  return next;
}

}  // namespace canopen32
