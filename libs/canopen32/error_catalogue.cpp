/*
 * Builds the code catalogue once. It holds the interface and library codes from compile-time
 * tables, then one generated entry per SDO abort in kAbortCompletions, whose name and text are
 * formatted at first use. findCode scans the built entries. completionForAbort maps a received
 * abort code to its completion code, and unknownAbortText formats a text for an abort outside the
 * table. The entries hold string_views, so the strings behind them live in a function-local static
 * for the rest of the program.
 */
#include "error_catalogue.h"

#include <cstdio>
#include <vector>

#include "abort_completions.h"
#include "cia301/sdo_abort_codes.h"
#include "drivers/canopen.h"

namespace canopen32 {
namespace {

// X(name, text) for the codes drivers/canopen.h names.
#define CANOPEN32_INTERFACE_CODES(X)                                     \
  X(KCO_INIT_OK, "CAN interface initialised")                            \
  X(KCO_NMT_START, "NMT start remote node")                              \
  X(KCO_NMT_STOP, "NMT stop remote node")                                \
  X(KCO_NMT_PREOPERATIONAL, "NMT enter pre-operational")                 \
  X(KCO_NMT_RESET_NODE, "NMT reset node")                                \
  X(KCO_NMT_RESET_COMMUNICATION, "NMT reset communication")              \
  X(KCO_NMT_OK, "NMT command sent")                                      \
  X(KCO_SDO_UPLOAD, "SDO upload")                                        \
  X(KCO_SDO_DOWNLOAD, "SDO download")                                    \
  X(KCO_SDO_ACCEPTED, "SDO request accepted")                            \
  X(KCO_SDO_DONE, "SDO transfer done")                                   \
  X(KCO_TYPE_U8, "data type unsigned 8-bit")                             \
  X(KCO_TYPE_U16, "data type unsigned 16-bit")                           \
  X(KCO_TYPE_U32, "data type unsigned 32-bit")                           \
  X(KCO_TYPE_TEXT, "data type text")                                     \
  X(KCO_PDO_REMOVE, "PDO remove")                                        \
  X(KCO_PDO_INSTALL, "PDO install")                                      \
  X(KCO_PDO_RECEIVE, "receive PDO")                                      \
  X(KCO_PDO_TRANSMIT, "transmit PDO")                                    \
  X(KCO_PDO_OK, "PDO request done")                                      \
  X(KCO_NODEGUARD_OFF, "node guarding off")                              \
  X(KCO_NODEGUARD_ON, "node guarding on")                                \
  X(KCO_NODEGUARD_OK, "node guarding request done")                      \
  X(KCO_NODEGUARD_NOT_ACTIVATED, "node guarding not activated")          \
  X(KCO_NODEGUARD_ACTIVATED, "node guarding activated")                  \
  X(KCO_NODEGUARD_RESPONSE_MISSED, "node guarding: response missed")     \
  X(KCO_NODEGUARD_LIFE_TIME_ELAPSED, "node guarding: life time elapsed") \
  X(KCO_NODEGUARD_TOGGLE_ERROR, "node guarding: toggle error")           \
  X(KCO_NODEGUARD_STATE_CHANGED, "node guarding: state changed")         \
  X(KCO_NODEGUARD_NMT_UNKNOWN, "unknown")                                \
  X(KCO_NODEGUARD_NMT_OPERATIONAL, "operational")                        \
  X(KCO_NODEGUARD_NMT_STOPPED, "stopped")                                \
  X(KCO_NODEGUARD_NMT_PREOPERATIONAL, "pre-operational")                 \
  X(KCO_NODEGUARD_NMT_RESET_NODE, "reset node")                          \
  X(KCO_NODEGUARD_NMT_RESET_COMMUNICATION, "reset communication")        \
  X(KCO_HEARTBEAT_OFF, "heartbeat supervision off")                      \
  X(KCO_HEARTBEAT_ON, "heartbeat supervision on")                        \
  X(KCO_HEARTBEAT_OK, "heartbeat request done")                          \
  X(KCO_HEARTBEAT_WAITING, "heartbeat: waiting for the first heartbeat") \
  X(KCO_HEARTBEAT_RUNNING, "heartbeat: running")                         \
  X(KCO_HEARTBEAT_STOPPED, "heartbeat: stopped (heartbeat missing)")     \
  X(KCO_HEARTBEAT_NMT_UNKNOWN, "unknown")                                \
  X(KCO_HEARTBEAT_NMT_OPERATIONAL, "operational")                        \
  X(KCO_HEARTBEAT_NMT_STOPPED, "stopped")                                \
  X(KCO_HEARTBEAT_NMT_PREOPERATIONAL, "pre-operational")                 \
  X(KCO_HEARTBEAT_NMT_RESET_NODE, "reset node")                          \
  X(KCO_HEARTBEAT_NMT_RESET_COMMUNICATION, "reset communication")        \
  X(KCO_SYNC_OFF, "SYNC off")                                            \
  X(KCO_SYNC_ON, "SYNC on")                                              \
  X(KCO_SYNC_OK, "SYNC request done")                                    \
  X(KCO_TIMESTAMP_OFF, "TIME stamp off")                                 \
  X(KCO_TIMESTAMP_ON, "TIME stamp on")                                   \
  X(KCO_TIMESTAMP_OK, "TIME stamp request done")

// Each X-macro row becomes {code, stringized name, text}. For example, X(KCO_INIT_OK, ...) yields
// name "KCO_INIT_OK". Interface codes come first, then the library's own codes.
constexpr CatalogueEntry kNamedCodes[] = {
#define CANOPEN32_INTERFACE_ENTRY(name, text) {name, #name, text},
    CANOPEN32_INTERFACE_CODES(CANOPEN32_INTERFACE_ENTRY)
#undef CANOPEN32_INTERFACE_ENTRY
#define CANOPEN32_LIBRARY_ENTRY(name, code, text) {name, #name, text},
        CANOPEN32_LIBRARY_CODES(CANOPEN32_LIBRARY_ENTRY)
#undef CANOPEN32_LIBRARY_ENTRY
};

// The named codes, then one code per known SDO abort code with the texts built once. The
// strings are reserved up front, so the views into them stay valid.
struct Catalogue {
  // entries views these strings, so they must never move once pushed.
  std::vector<std::string> abortNames;
  std::vector<std::string> abortTexts;
  std::vector<CatalogueEntry> entries;

  Catalogue() {
    // Reserving the exact count means emplace_back never reallocates. A reallocation would move
    // the strings, and a short string stored inline would then leave its view dangling.
    abortNames.reserve(kAbortCompletions.size());
    abortTexts.reserve(kAbortCompletions.size());
    entries.assign(std::begin(kNamedCodes), std::end(kNamedCodes));
    for (const auto& [abort, code] : kAbortCompletions) {
      const auto abortCode = static_cast<uint32_t>(abort);
      // Every abort listed in kAbortCompletions needs an entry in kSdoAborts, because the position
      // is dereferenced directly.
      const std::string_view meaning =
          cia301::kSdoAborts[*cia301::sdoAbortPosition(abortCode)].meaning;
      char text[200];
      // For abort 0x05040000 this gives the name "SDO abort 0x05040000". The text adds ": " and
      // the meaning, printed with %.*s because a string_view need not end in NUL. snprintf cuts
      // anything beyond the 200-byte buffer.
      std::snprintf(text, sizeof text, "SDO abort 0x%08X", abortCode);
      abortNames.emplace_back(text);
      std::snprintf(text, sizeof text, "SDO abort 0x%08X: %.*s", abortCode,
                    static_cast<int>(meaning.size()), meaning.data());
      abortTexts.emplace_back(text);
      // The views take back() of each vector, which is valid because of the reserve above.
      entries.push_back({code, abortNames.back(), abortTexts.back()});
    }
  }
};

const Catalogue& catalogue() {
  // The static is built on the first call and, per C++11, only once even when threads race. Later
  // calls reuse it.
  static const Catalogue instance;
  return instance;
}

}  // namespace

// The span stays valid for the program's life, since it views the static instance.
std::span<const CatalogueEntry> errorCatalogue() { return catalogue().entries; }

const CatalogueEntry* findCode(Code code) {
  // The scan is linear over every entry, and the first match wins.
  for (const CatalogueEntry& entry : errorCatalogue()) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

Code completionForAbort(uint32_t abortCode) {
  // This scans kAbortCompletions directly, so it does not need the catalogue to be built. An abort
  // code not listed yields kSdoAbortUnknown (0x3400).
  for (const auto& [abort, code] : kAbortCompletions) {
    if (static_cast<uint32_t>(abort) == abortCode) return code;
  }
  return kSdoAbortUnknown;
}

std::string unknownAbortText(uint32_t abortCode) {
  // 80 bytes is enough: "SDO abort 0x" (12) + 8 hex digits + ": unknown SDO abort code" (24) + NUL
  // = 45. The result is returned as a std::string, so the local buffer's lifetime does not matter.
  char text[80];
  std::snprintf(text, sizeof text, "SDO abort 0x%08X: unknown SDO abort code", abortCode);
  return text;
}

}  // namespace canopen32
