// The C functions of drivers/canopen.h. They own the one driver (the C interface around the
// engine) of the process and drive it: kcoLoop reads the steady and the wall clock, services the
// channel, hands every received frame to the engine and runs its timers; callbacks happen only
// there, on the calling thread.

// First, so that the C functions are declared (and exported) with default visibility.
#pragma GCC visibility push(default)
#include "drivers/canopen.h"
#pragma GCC visibility pop

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "c_interface.h"
#include "canbus/can_interfaces.h"
#include "canbus/channel.h"
#include "channel_link.h"
#include "channel_map.h"
#include "codes.h"
#include "error_text.h"
#include "frame_trace.h"
#include "link_helper_path.h"
#include "protocol_core/real_clock.h"

namespace canopen32 {
namespace {

// Frames handled per kcoLoop at most, so that a flooded bus cannot keep a loop from returning.
constexpr int kMaxFramesPerLoop = 1000;

struct Callbacks final : CallbackSink {
  kcoSdoDoneCallback sdoUploadDone = nullptr;
  kcoSdoDoneCallback sdoDownloadDone = nullptr;
  kcoPdoCallback pdoReceived = nullptr;
  kcoPdoCallback pdoTransmitted = nullptr;
  kcoNodeguardCallback nodeguard = nullptr;
  kcoHeartbeatCallback heartbeat = nullptr;
  kcoEmcyCallback emcy = nullptr;
  kcoBootCallback boot = nullptr;

  void call(const Callback& callback, const Event&) override {
    const uint8_t node = callback.node;
    const auto byte = static_cast<uint8_t>(callback.first);
    switch (callback.kind) {
      case Callback::Kind::sdoUploadDone: return invoke(sdoUploadDone, node, callback.first);
      case Callback::Kind::sdoDownloadDone: return invoke(sdoDownloadDone, node, callback.first);
      case Callback::Kind::pdoReceived: return invoke(pdoReceived, node, byte);
      case Callback::Kind::pdoTransmitted: return invoke(pdoTransmitted, node, byte);
      case Callback::Kind::nodeguard:
        return invoke(nodeguard, node, callback.first, callback.second);
      case Callback::Kind::heartbeat:
        return invoke(heartbeat, node, callback.first, callback.second);
      case Callback::Kind::emcy: return invoke(emcy, node, byte);
      case Callback::Kind::boot: return invoke(boot, node);
    }
  }

 private:
  template <typename Function, typename... Args>
  static void invoke(Function function, Args... args) {
    if (function != nullptr) function(args...);
  }
};

struct Library {
  std::recursive_mutex mutex;
  Callbacks callbacks;
  std::unique_ptr<FrameTrace> trace;
  // The trace path last found unusable: said once on stderr, not at every kcoInit.
  std::string traceComplainedAbout;
  std::unique_ptr<ChannelLink> link;
  // Process-wide, so that a text handed out survives a new kcoInit.
  UploadedTexts texts;
  std::unique_ptr<CInterface> driver;
  bool inLoop = false;
};

Library& library() {
  static Library instance;
  return instance;
}

// The library's variables are ignored in set-user-id programs (secure_getenv): a trace file
// path or channel from an unprivileged caller must not steer a privileged process.
const char* environment(const char* name) { return ::secure_getenv(name); }

Duration sdoTimeoutFromEnvironment() {
  const char* text = environment("CANOPEN32_SDO_TIMEOUT_MS");
  if (text == nullptr) return kSdoDefaultTimeout;
  unsigned ms = 0;
  const char* end = text + std::strlen(text);
  const auto parsed = std::from_chars(text, end, ms);
  if (parsed.ec != std::errc{} || parsed.ptr != end || ms == 0) return kSdoDefaultTimeout;
  return std::chrono::milliseconds(ms);
}

// Runs one request on the driver under the library's lock.
template <typename Request>
Code withDriver(Request request) {
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  if (!lib.driver) return kNotInitialised;
  return request(*lib.driver);
}

Code fail(Code code, const std::string& text) {
  setDetail(code, text);
  return code;
}

}  // namespace
}  // namespace canopen32

using canopen32::library;

extern "C" {

uint16_t kcoInit(uint8_t hardware, uint32_t bitrate, uint8_t extended,
                 kcoSdoDoneCallback sdoUploadDone, kcoSdoDoneCallback sdoDownloadDone,
                 kcoPdoCallback pdoReceived, kcoPdoCallback pdoTransmitted,
                 kcoNodeguardCallback nodeguard, kcoHeartbeatCallback heartbeat,
                 kcoEmcyCallback emcy, kcoBootCallback boot) {
  using namespace canopen32;
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  if (lib.inLoop) return kInitInsideCallback;
  // Whatever ran before is closed: the channel, PDOs, transfers, supervision, producers.
  lib.driver.reset();
  lib.link.reset();
  lib.trace.reset();

  const char* channels = environment("CANOPEN32_CHANNELS");
  auto target = channelUrlFor(hardware, channels, [](std::string_view driver) {
    return canbus::findInterfaceByDriver(driver);
  });
  if (auto* failure = std::get_if<InitFailure>(&target)) return fail(failure->code, failure->text);
  const std::string url = std::get<std::string>(target);
  if (bitrate == 0 || bitrate > 1000000) {
    return fail(kInitBadBitrate, "kcoInit: bit rate " + std::to_string(bitrate) +
                                     " bit/s not supported (1..1000000 bit/s)");
  }
  canbus::OpenOptions options;
  options.bitrate = bitrate;
  const LinkHelperPath helper = linkHelperPath();
  options.linkHelper = helper.path;
  options.linkHelperOwner = helper.owner;
  // A code that stands for an adapter kind is looked up again at every open and reopen.
  ChannelOpener opener = [](std::string_view openUrl, const canbus::OpenOptions& openOptions) {
    return canbus::openChannel(openUrl, openOptions);
  };
  if (std::optional<std::string> driver = driverFor(hardware, channels)) {
    opener = [driver = *driver](std::string_view, const canbus::OpenOptions& openOptions) {
      return canbus::openChannelByDriver(driver, openOptions);
    };
  }
  auto opened = opener(url, options);
  if (auto* error = std::get_if<canbus::Error>(&opened)) {
    const InitFailure failure = initFailureFor(hardware, url, *error, bitrate);
    return fail(failure.code, failure.text);
  }
  if (const char* path = environment("CANOPEN32_TRACE"); path != nullptr && *path != '\0') {
    // A trace that cannot be written is left out; the user asked for it, so stderr says why.
    auto traceFile = FrameTrace::open(path);
    if (auto* error = std::get_if<std::string>(&traceFile)) {
      if (lib.traceComplainedAbout != path) {
        std::fprintf(stderr, "CANOPEN32_TRACE: %s; no frame trace is written\n", error->c_str());
        lib.traceComplainedAbout = path;
      }
    } else {
      lib.trace = std::move(std::get<std::unique_ptr<FrameTrace>>(traceFile));
      lib.traceComplainedAbout.clear();
    }
  }
  auto channel = std::move(std::get<std::unique_ptr<canbus::Channel>>(opened));
  const std::string notice = channel->notice();
  setDetail(KCO_INIT_OK, notice.empty() ? std::string("CAN interface initialised")
                                        : "CAN interface initialised. " + notice);
  lib.link = std::make_unique<ChannelLink>(url, options, std::move(channel), std::move(opener),
                                           lib.trace.get());
  lib.callbacks.sdoUploadDone = sdoUploadDone;
  lib.callbacks.sdoDownloadDone = sdoDownloadDone;
  lib.callbacks.pdoReceived = pdoReceived;
  lib.callbacks.pdoTransmitted = pdoTransmitted;
  lib.callbacks.nodeguard = nodeguard;
  lib.callbacks.heartbeat = heartbeat;
  lib.callbacks.emcy = emcy;
  lib.callbacks.boot = boot;
  lib.driver = std::make_unique<CInterface>(*lib.link, lib.callbacks, lib.texts, extended != 0,
                                            sdoTimeoutFromEnvironment());
  return KCO_INIT_OK;
}

uint16_t kcoLoop(void) {
  using namespace canopen32;
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  if (!lib.driver) return kNotInitialised;
  if (lib.inLoop) return KCO_INIT_OK;  // called from a callback: the running loop goes on
  lib.inLoop = true;
  const Now now = protocol_core::readClocks();
  Engine& engine = lib.driver->engine();
  if (const std::optional<SdoOutcome> ended = lib.link->service(now.steady)) {
    engine.channelLost(*ended);
  }
  // Frames first: an answer that has arrived ends its wait before any time-out is decided. A
  // loop reads a bounded number, so a flood cannot hold it; when it stops at the bound, frames
  // may still wait, and the time-outs wait for a loop that has read them.
  bool framesUnread = true;
  for (int i = 0; i < kMaxFramesPerLoop; ++i) {
    auto frame = lib.link->receive();
    if (!frame) {
      framesUnread = false;
      break;
    }
    engine.onFrame(now, *frame);
  }
  if (framesUnread) {
    engine.tickWithFramesUnread(now);
  } else {
    engine.tick(now);
  }
  lib.inLoop = false;
  return KCO_INIT_OK;
}

const char* kcoGetText(uint16_t code) { return canopen32::textFor(code); }

uint16_t kcoNMT(uint8_t node, uint16_t command) {
  return canopen32::withDriver(
      [&](canopen32::CInterface& driver) { return driver.nmt(node, command); });
}

uint16_t kcoSDO(uint8_t node, uint16_t index, uint8_t subindex, uint16_t function,
                uint16_t datatype, void* data) {
  return canopen32::withDriver([&](canopen32::CInterface& driver) {
    return driver.sdo(protocol_core::readClocks(), node, index, subindex, function, datatype, data);
  });
}

uint16_t kcoPDO(uint8_t node, uint8_t num, uint16_t function, uint16_t direction,
                const kcoPdoEntry* entries, uint32_t value) {
  return canopen32::withDriver([&](canopen32::CInterface& driver) {
    return driver.pdo(protocol_core::readClocks(), node, num, function, direction, entries, value);
  });
}

uint16_t kcoNODEGUARD(uint8_t node, uint16_t function, uint16_t guardtime, uint8_t lifetimefactor) {
  return canopen32::withDriver([&](canopen32::CInterface& driver) {
    return driver.nodeGuard(protocol_core::readClocks(), node, function, guardtime, lifetimefactor);
  });
}

uint16_t kcoHEARTBEAT(uint8_t node, uint16_t function, uint16_t time) {
  return canopen32::withDriver(
      [&](canopen32::CInterface& driver) { return driver.heartbeat(node, function, time); });
}

uint16_t kcoSYNC(uint16_t function, uint16_t time) {
  return canopen32::withDriver([&](canopen32::CInterface& driver) {
    return driver.sync(protocol_core::readClocks(), function, time);
  });
}

uint16_t kcoTIMESTAMP(uint16_t function, uint16_t time) {
  return canopen32::withDriver([&](canopen32::CInterface& driver) {
    return driver.timestamp(protocol_core::readClocks(), function, time);
  });
}

}  // extern "C"
