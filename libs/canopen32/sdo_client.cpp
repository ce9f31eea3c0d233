/*
 * Runs at most one SDO client transfer per node. upload and download send the initiate request
 * through start, which stores a Transfer with a deadline and adds the node to running_. handle
 * dispatches each response by the transfer's state: expedited uploads finish at once, while
 * segmented ones exchange toggled segment requests until the last segment. Every end, good or bad,
 * goes through complete, which frees the slot and emits SdoCompleted; tick aborts transfers whose
 * deadline has passed, and failAll ends all of them with one outcome.
 */
#include "sdo_client.h"

#include <span>

#include "cia301/cob_id.h"

namespace canopen32 {
namespace {

using cia301::SdoAbortCode;
using cia301::SdoFrame;
using cia301::SdoServerCommand;

// handle also uses this check to recognise a server abort, whatever state the transfer is in.
bool answers(const SdoFrame& response, SdoServerCommand command) {
  return cia301::sdoCommand(response) == static_cast<uint8_t>(command);
}

}  // namespace

Request SdoClient::upload(Now now, uint8_t node, uint16_t index, uint8_t subindex,
                          std::optional<size_t> size) {
  // size is the length the caller expects; with nullopt, whatever length the node announces or
  // sends is taken.
  return start(
      now, node,
      {.state = State::uploadInitiate, .index = index, .subindex = subindex, .expected = size},
      cia301::sdoInitiateUploadRequest(index, subindex));
}

Request SdoClient::download(Now now, uint8_t node, uint16_t index, uint8_t subindex,
                            std::span<const uint8_t> bytes) {
  // A download sends the whole value in its initiate frame, so the node's initiate-download
  // confirmation ends the transfer in onDownloadInitiate.
  return start(now, node, {.state = State::downloadInitiate, .index = index, .subindex = subindex},
               cia301::sdoExpeditedDownloadRequest(index, subindex, bytes));
}

Request SdoClient::start(Now now, uint8_t node, Transfer transfer, const SdoFrame& request) {
  if (!cia301::isNodeId(node)) return Request::badNode;
  // A node also counts as busy while its last completion is still pending in the context, so a new
  // transfer cannot start before that result has been delivered.
  if (busy(node)) return Request::busy;
  if (const SendResult sent = context_.send(cia301::kSdoRequestBase + node, request);
      sent != SendResult::sent) {
    return refusalFor(sent);
  }
  // The deadline covers one step only; sendStep renews it after each segment request.
  transfer.deadline = now.steady + timeout_;
  transfers_[node] = std::move(transfer);
  running_.add(node);
  return Request::accepted;
}

bool SdoClient::busy(uint8_t node) const {
  if (!cia301::isNodeId(node)) return false;
  return transfers_[node].has_value() || context_.pending<SdoCompleted>(node);
}

void SdoClient::handle(Now now, uint8_t node, const canbus::Frame& frame) {
  // Frames for a node without a transfer are ignored.
  if (frame.remote || !transfers_[node]) return;  // a response for no request
  if (frame.length != 8) {
    // SDO frames are always 8 bytes long, so any other length aborts with unknownCommand.
    return abort(node, SdoAbortCode::unknownCommand, SdoOutcome::malformedResponse);
  }
  const SdoFrame& response = frame.data;
  if (answers(response, SdoServerCommand::abort)) {
    // A server abort ends the transfer with the node's abort code, and no abort frame is sent
    // back.
    return complete(node, SdoOutcome::aborted, cia301::sdoAbortCode(response));
  }
  Transfer& transfer = *transfers_[node];
  switch (transfer.state) {
    case State::uploadInitiate: return onUploadInitiate(now, node, transfer, response);
    case State::uploadSegment: return onUploadSegment(now, node, transfer, response);
    case State::downloadInitiate: return onDownloadInitiate(node, transfer, response);
  }
}

bool SdoClient::acceptInitiate(uint8_t node, const Transfer& transfer, const SdoFrame& response,
                               SdoServerCommand expected) {
  if (!answers(response, expected)) {
    abort(node, SdoAbortCode::unknownCommand, SdoOutcome::unexpectedResponse);
    return false;
  }
  // A reply about a different index or subindex aborts with wrongObject.
  if (cia301::sdoIndex(response) != transfer.index ||
      cia301::sdoSubIndex(response) != transfer.subindex) {
    abort(node, SdoAbortCode::generalError, SdoOutcome::wrongObject);
    return false;
  }
  return true;
}

void SdoClient::onUploadInitiate(Now now, uint8_t node, Transfer& transfer,
                                 const SdoFrame& response) {
  if (!acceptInitiate(node, transfer, response, SdoServerCommand::initiateUpload)) return;
  if (cia301::sdoExpedited(response)) {
    // Without its size given, the value has the expected size (a text: all four bytes).
    const size_t size = cia301::sdoSizeIndicated(response)
                            ? cia301::sdoExpeditedSize(response)
                            : transfer.expected.value_or(cia301::kSdoExpeditedMax);
    const auto data = std::span(response).subspan(4, size);
    transfer.bytes.assign(data.begin(), data.end());
    return finishUpload(node);
  }
  if (cia301::sdoSizeIndicated(response)) {
    const uint32_t size = cia301::sdoAnnouncedSize(response);
    // An announced size above kSdoMaxUpload aborts before any segment is requested.
    if (size > kSdoMaxUpload) return abort(node, SdoAbortCode::outOfMemory, SdoOutcome::tooLarge);
    if (transfer.expected && size != *transfer.expected) {
      return abort(node, SdoAbortCode::lengthMismatch, SdoOutcome::lengthMismatch);
    }
    // announced stays empty when the node gives no size; then only the expected size and
    // kSdoMaxUpload bound the data.
    transfer.announced = size;
  }
  transfer.state = State::uploadSegment;
  // The first segment request carries toggle 0; the toggle flips after each accepted segment that
  // is not the last.
  transfer.toggle = 0;
  sendStep(now, node, transfer, cia301::sdoUploadSegmentRequest(transfer.toggle));
}

void SdoClient::onUploadSegment(Now now, uint8_t node, Transfer& transfer,
                                const SdoFrame& response) {
  if (!answers(response, SdoServerCommand::uploadSegment)) {
    return abort(node, SdoAbortCode::unknownCommand, SdoOutcome::unexpectedResponse);
  }
  if (cia301::sdoToggle(response) != transfer.toggle) {
    return abort(node, SdoAbortCode::toggleNotAlternated, SdoOutcome::toggleError);
  }
  const size_t count = cia301::sdoSegmentSize(response);
  const bool last = cia301::sdoLastSegment(response);
  // A segment without data that announces more would let the node hold the transfer open for
  // ever, one step time-out after the other; every step must bring data.
  if (count == 0 && !last) {
    return abort(node, SdoAbortCode::unknownCommand, SdoOutcome::unexpectedResponse);
  }
  // Segment data starts at byte 1 and runs for count bytes.
  const auto data = std::span(response).subspan(1, count);
  transfer.bytes.insert(transfer.bytes.end(), data.begin(), data.end());
  if (transfer.bytes.size() > kSdoMaxUpload) {
    return abort(node, SdoAbortCode::outOfMemory, SdoOutcome::tooLarge);
  }
  // Lengths are checked after every segment, so an excess aborts as soon as it arrives: with 10
  // announced, segments of 7 and 7 bytes abort at 14.
  if ((transfer.announced && transfer.bytes.size() > *transfer.announced) ||
      (transfer.expected && transfer.bytes.size() > *transfer.expected)) {
    return abort(node, SdoAbortCode::lengthMismatch, SdoOutcome::lengthMismatch);
  }
  // The last segment hands over to finishUpload, which checks the exact length.
  if (last) return finishUpload(node);
  transfer.toggle ^= 1;
  sendStep(now, node, transfer, cia301::sdoUploadSegmentRequest(transfer.toggle));
}

void SdoClient::onDownloadInitiate(uint8_t node, const Transfer& transfer,
                                   const SdoFrame& response) {
  if (acceptInitiate(node, transfer, response, SdoServerCommand::initiateDownload)) {
    complete(node, SdoOutcome::done);
  }
}

void SdoClient::sendStep(Now now, uint8_t node, Transfer& transfer, const SdoFrame& request) {
  if (const SendResult sent = context_.send(cia301::kSdoRequestBase + node, request);
      sent != SendResult::sent) {
    return complete(node, sent == SendResult::busOff ? SdoOutcome::busOff : SdoOutcome::sendFailed);
  }
  transfer.deadline = now.steady + timeout_;
}

void SdoClient::finishUpload(uint8_t node) {
  Transfer& transfer = *transfers_[node];
  // Short data shows up only here, as lengthMismatch without an abort frame: with 10 announced, a
  // last segment that brings the total to 9 fails.
  if ((transfer.expected && transfer.bytes.size() != *transfer.expected) ||
      (transfer.announced && transfer.bytes.size() != *transfer.announced)) {
    return complete(node, SdoOutcome::lengthMismatch);
  }
  // The bytes move into the report, and an abort code of 0 goes with a good result.
  complete(node, SdoOutcome::done, 0, std::move(transfer.bytes));
}

void SdoClient::abort(uint8_t node, SdoAbortCode abortCode, SdoOutcome outcome) {
  const Transfer& transfer = *transfers_[node];
  // Best effort: the completion follows in any case.
  context_.send(cia301::kSdoRequestBase + node, cia301::sdoAbort(transfer.index, transfer.subindex,
                                                                 static_cast<uint32_t>(abortCode)));
  complete(node, outcome);
}

void SdoClient::complete(uint8_t node, SdoOutcome outcome, uint32_t abortCode,
                         std::vector<uint8_t> bytes) {
  // The direction is read before the slot is reset; downloadInitiate is the only download state.
  const SdoDirection direction = transfers_[node]->state == State::downloadInitiate
                                     ? SdoDirection::download
                                     : SdoDirection::upload;
  // The slot is freed and the node leaves running_ before the emit.
  transfers_[node].reset();
  running_.remove(node);
  context_.emit(SdoCompleted{node, direction, outcome, abortCode, std::move(bytes)});
}

void SdoClient::tick(Now now) {
  // complete may remove the node while it is being visited, which forEach allows.
  running_.forEach([&](uint8_t node) {
    // A deadline equal to now already counts as timed out.
    if (transfers_[node] && now.steady >= transfers_[node]->deadline) {
      abort(node, SdoAbortCode::timedOut, SdoOutcome::timedOut);
    }
  });
}

std::optional<Duration> SdoClient::nextDeadline() const {
  std::optional<Duration> next;
  // running_ holds exactly the nodes that have a transfer, because start and complete add and
  // remove both together, so the dereference has a value.
  running_.forEach([&](uint8_t node) { next = earliest(next, transfers_[node]->deadline); });
  return next;
}

void SdoClient::failAll(SdoOutcome outcome) {
  // Unlike the time-out in tick, this ends each transfer without sending an abort frame to the
  // node.
  running_.forEach([&](uint8_t node) {
    if (transfers_[node]) complete(node, outcome);
  });
}

}  // namespace canopen32
