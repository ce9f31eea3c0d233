/*
 * Runs SDO uploads and downloads one at a time. transfer starts one with kcoSDO and keeps calling
 * kcoLoop until onSdoDone sets the file-scope done flag, or until a stop signal arrives. readValue
 * and writeValue hand the library a local buffer of the width that transferType chooses.
 * formatRead turns a ReadResult into the printed text, with an optional unit.
 */
#include "sdo_transfer.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "drivers/canopen.h"
#include "stop_request.h"
#include "terminal_text/printable.h"

namespace cotool {
namespace {

// What the completion callback saw; the library calls it only from kcoLoop, on this thread.
bool done = false;
uint16_t doneCode = 0;

uint16_t transfer(uint8_t node, uint16_t index, uint8_t subIndex, uint16_t function, uint16_t type,
                  void* data) {
  // A stop that is already requested starts no transfer at all.
  if (stopSignal() != 0) return kStoppedByUser;
  const uint16_t accepted = kcoSDO(node, index, subIndex, function, type, data);
  // A code other than KCO_SDO_ACCEPTED is handed back as the result without any waiting.
  if (accepted != KCO_SDO_ACCEPTED) return accepted;
  while (!done) {
    // The library ends the transfer only at its time-out, which may be long; the user's stop
    // comes first. The process ends soon after, so the transfer left running does no harm.
    if (stopSignal() != 0) return kStoppedByUser;
    kcoLoop();
    // Checked again right after kcoLoop, so a completed transfer returns without the 1 ms pause.
    if (done) break;
    const timespec pause{0, 1000000L};
    nanosleep(&pause, nullptr);
  }
  // Cleared so that the next transfer waits for its own completion.
  done = false;
  return doneCode;
}

}  // namespace

void onSdoDone(uint8_t, uint16_t code) {
  done = true;
  doneCode = code;
}

ReadResult readValue(uint8_t node, uint16_t index, uint8_t subIndex, ValueType type) {
  ReadResult result;
  const uint16_t kcoType = transferType(type);
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  const char* text = nullptr;
  // For a text the library gets the address of the pointer `text`; a non-null `text` afterwards is
  // copied into result.text.
  void* data = kcoType == KCO_TYPE_U8    ? static_cast<void*>(&u8)
               : kcoType == KCO_TYPE_U16 ? static_cast<void*>(&u16)
               : kcoType == KCO_TYPE_U32 ? static_cast<void*>(&u32)
                                         : static_cast<void*>(&text);
  result.code = transfer(node, index, subIndex, KCO_SDO_UPLOAD, kcoType, data);
  if (result.code != KCO_SDO_DONE) return result;
  // For a text transfer u32 is untouched, so raw stays 0.
  result.raw = kcoType == KCO_TYPE_U8 ? u8 : kcoType == KCO_TYPE_U16 ? u16 : u32;
  if (text != nullptr) result.text = text;
  return result;
}

uint16_t writeValue(uint8_t node, uint16_t index, uint8_t subIndex, ValueType type, uint32_t raw) {
  const uint16_t kcoType = transferType(type);
  // The casts truncate: raw 0x1234 with a u8 type sends 0x34. Only the buffer of the matching
  // width is passed.
  uint8_t u8 = static_cast<uint8_t>(raw);
  uint16_t u16 = static_cast<uint16_t>(raw);
  uint32_t u32 = raw;
  void* data = kcoType == KCO_TYPE_U8    ? static_cast<void*>(&u8)
               : kcoType == KCO_TYPE_U16 ? static_cast<void*>(&u16)
                                         : static_cast<void*>(&u32);
  return transfer(node, index, subIndex, KCO_SDO_DOWNLOAD, kcoType, data);
}

std::string formatRead(ValueType type, const ReadResult& result, std::string_view unit) {
  if (type == ValueType::text) return terminal_text::printable(result.text);
  std::string value = formatNumber(type, result.raw);
  if (!unit.empty())
    value.insert(std::min(value.find(' '), value.size()), " " + terminal_text::printable(unit));
  return value;
}

}  // namespace cotool
