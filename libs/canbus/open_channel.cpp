/*
 * Turns a channel URL, or a kernel driver name, into an open Channel. openChannel parses the URL
 * and acts on which kind it gave. A SocketCAN interface is opened with the options' bit rate and a
 * kernel host whose link changes may go through the link helper. A socketcand target is opened
 * with the options' timeout, and anything else becomes a loopback bus by name. Each transport's
 * own result is widened into an OpenResult. Names for error kinds and channel states are here too.
 */
#include <variant>

#include "canbus/channel.h"
#include "canbus/channel_url.h"
#include "canbus/loopback_bus.h"
#include "canbus/socketcan_channel.h"
#include "canbus/socketcand_channel.h"

namespace canbus {
namespace {

// Moves either alternative of a transport's result into an OpenResult.
template <typename T>
OpenResult widen(std::variant<std::unique_ptr<T>, Error>&& result) {
  // On success the unique_ptr<T> converts to unique_ptr<Channel>; otherwise the Error is moved
  // out.
  if (auto* channel = std::get_if<std::unique_ptr<T>>(&result)) {
    return std::unique_ptr<Channel>(std::move(*channel));
  }
  return std::get<Error>(std::move(result));
}

}  // namespace

OpenResult openChannel(std::string_view url, const OpenOptions& options) {
  std::variant<ChannelUrl, Error> parsed = parseChannelUrl(url);
  if (auto* error = std::get_if<Error>(&parsed)) return std::move(*error);
  const ChannelUrl& target = std::get<ChannelUrl>(parsed);
  if (const auto* can = std::get_if<SocketCanUrl>(&target)) {
    return widen(
        SocketCanChannel::open(can->interface, options.bitrate,
                               SocketCanHost::kernel(options.linkHelper, options.linkHelperOwner)));
  }
  if (const auto* tcp = std::get_if<SocketcandUrl>(&target)) {
    return widen(SocketcandChannel::open(*tcp, options.timeout));
  }
  // std::get throws std::bad_variant_access if the URL is of any other kind.
  return std::unique_ptr<Channel>(openLoopback(std::get<LoopbackUrl>(target).name));
}

// No URL is parsed here; it uses the same kernel host that openChannel builds for a SocketCAN URL.
OpenResult openChannelByDriver(std::string_view driver, const OpenOptions& options) {
  return widen(SocketCanChannel::openByDriver(
      driver, options.bitrate, SocketCanHost::kernel(options.linkHelper, options.linkHelperOwner)));
}

const char* toString(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::badUrl: return "badUrl";
    case ErrorKind::noSuchInterface: return "noSuchInterface";
    case ErrorKind::notSupported: return "notSupported";
    case ErrorKind::permissionDenied: return "permissionDenied";
    case ErrorKind::bitrateMismatch: return "bitrateMismatch";
    case ErrorKind::sendFailed: return "sendFailed";
    case ErrorKind::busOff: return "busOff";
    case ErrorKind::connectionLost: return "connectionLost";
    case ErrorKind::protocolError: return "protocolError";
  }
  // Reached only for a value outside the listed enumerators, such as an integer cast to ErrorKind.
  return "unknown";
}

const char* toString(ChannelState state) {
  switch (state) {
    case ChannelState::active: return "active";
    case ChannelState::errorPassive: return "errorPassive";
    case ChannelState::busOff: return "busOff";
    case ChannelState::down: return "down";
  }
  return "unknown";
}

}  // namespace canbus
