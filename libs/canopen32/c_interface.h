// The C interface's vocabulary around the protocol core. Requests come in with the driver's
// function and data type codes and the caller's variables; they are checked in the order the
// C functions promise, turned into CiA 301 terms and bytes for the engine, and answered with the
// driver's codes. The engine's reports become the eight callbacks' arguments: an upload's bytes
// are written into the caller's variable (in its own width, the host's order), an uploaded text
// is kept where it stays valid, and a report's detail becomes its code's text first.
// canopen_api.cpp drives one of these with the real clocks; tests drive it with a fake clock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "codes.h"
#include "drivers/canopen.h"
#include "engine.h"

namespace canopen32 {

// One callback of drivers/canopen.h with its arguments.
struct Callback {
  enum class Kind {
    sdoUploadDone,    // (node, code)
    sdoDownloadDone,  // (node, code)
    pdoReceived,      // (node, num)
    pdoTransmitted,   // (node, num)
    nodeguard,        // (node, state, nmt)
    heartbeat,        // (node, state, nmt)
    emcy,             // (node, error register)
    boot,             // (node)
  };
  Kind kind;
  uint8_t node;
  uint16_t first = 0;
  uint16_t second = 0;
};

class CallbackSink {
 public:
  virtual ~CallbackSink() = default;
  // `report` is the engine's report the callback comes from.
  virtual void call(const Callback& callback, const Event& report) = 0;
};

// The last text uploaded from each node. Whoever owns it decides how long a text handed out
// stays valid: the library keeps one for the whole process, so that a text survives kcoInit
// until that node's next text upload.
using UploadedTexts = std::array<std::string, kNodeSlots>;

class CInterface final : public EventSink {
 public:
  CInterface(FrameSink& frames, CallbackSink& callbacks, UploadedTexts& texts, bool extended,
             Duration sdoTimeout = kSdoDefaultTimeout);

  // The engine, driven by frames and the time as any protocol core.
  Engine& engine() { return engine_; }
  const Engine& engine() const { return engine_; }

  // kcoNMT .. kcoTIMESTAMP with the time of the call.
  Code nmt(uint8_t node, uint16_t command);
  Code sdo(Now now, uint8_t node, uint16_t index, uint8_t subindex, uint16_t function,
           uint16_t datatype, void* data);
  Code pdo(Now now, uint8_t node, uint8_t num, uint16_t function, uint16_t direction,
           const kcoPdoEntry* entries, uint32_t value);
  Code nodeGuard(Now now, uint8_t node, uint16_t function, uint16_t guardTime, uint8_t factor);
  Code heartbeat(uint8_t node, uint16_t function, uint16_t time);
  Code sync(Now now, uint16_t function, uint16_t period);
  Code timestamp(Now now, uint16_t function, uint16_t period);

  void deliver(const Event& event) override;

 private:
  // Where a running upload puts its value.
  struct UploadTarget {
    uint16_t datatype;
    void* data;
  };

  Callback callbackFor(const Event& event);
  Code completionOf(const SdoCompleted& done);

  CallbackSink& callbacks_;
  UploadedTexts& texts_;
  std::array<std::optional<UploadTarget>, kNodeSlots> uploads_{};
  Engine engine_;  // last: its reports reach the members above
};

}  // namespace canopen32
