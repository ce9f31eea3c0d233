#include "frame_trace.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>

#include "canbus/candump_log.h"

namespace canopen32 {

std::variant<std::unique_ptr<FrameTrace>, std::string> FrameTrace::open(const std::string& path) {
  safe_file::Opened opened = safe_file::OutputFile::append(path);
  if (auto* reason = std::get_if<std::string>(&opened))
    return "cannot open " + path + ": " + *reason;
  return std::unique_ptr<FrameTrace>(
      new FrameTrace(std::move(std::get<safe_file::OutputFile>(opened))));
}

FrameTrace::~FrameTrace() = default;

std::string FrameTrace::line(Duration wall, const std::string& channel,
                             const canbus::Frame& frame) {
  // The one log-line format canhub --replay and candump readers share.
  return canbus::formatCandumpLogLine(
      {std::chrono::duration_cast<std::chrono::microseconds>(wall), channel, frame});
}

void FrameTrace::write(const std::string& channel, const canbus::Frame& frame) {
  const auto wall =
      std::chrono::duration_cast<Duration>(std::chrono::system_clock::now().time_since_epoch());
  // One write per line, so that a line is whole in the file or not there. The user asked for
  // the trace, so its end is said, once.
  if (const std::optional<std::string> reason = file_.write(line(wall, channel, frame) + '\n')) {
    std::fprintf(stderr, "CANOPEN32_TRACE: writing %s failed: %s; the trace ends here\n",
                 file_.path().c_str(), reason->c_str());
  }
}

}  // namespace canopen32
