#include "recorder.h"

#include <utility>

#include "canbus/candump_log.h"

namespace canhub {
namespace {

// Gathered bytes beyond which add() writes at once instead of waiting for the round's end.
constexpr std::size_t kFlushThreshold = 64 * 1024;

}  // namespace

std::variant<std::unique_ptr<Recorder>, std::string> Recorder::open(const std::string& path) {
  // A link in the file's place is never followed: whoever put it there would have the hub empty
  // and overwrite the file it points to. A FIFO would block the hub before it listens.
  safe_file::Opened opened = safe_file::OutputFile::replaceAtOnce(path);
  if (auto* reason = std::get_if<std::string>(&opened))
    return "cannot record to " + path + ": " + *reason;
  return std::make_unique<Recorder>(std::move(std::get<safe_file::OutputFile>(opened)));
}

Recorder::~Recorder() { flush(); }

void Recorder::add(const std::string& bus, const canbus::Frame& frame,
                   std::chrono::microseconds wall) {
  if (stopped_) return;
  pending_ += canbus::formatCandumpLogLine(canbus::CandumpLogEntry{wall, bus, frame});
  pending_ += '\n';
  if (pending_.size() >= kFlushThreshold) {
    if (std::optional<std::string> error = flush()) unreported_ = std::move(error);
  }
}

std::optional<std::string> Recorder::flush() {
  if (unreported_) return std::exchange(unreported_, std::nullopt);
  if (stopped_ || pending_.empty()) return std::nullopt;
  // Whole lines only: a failure leaves the file ending with the last whole line.
  const std::optional<std::string> reason = file_.write(pending_);
  pending_.clear();
  if (!reason) return std::nullopt;
  stopped_ = true;
  return "writing " + file_.path() + " failed: " + *reason + "; recording stopped, the hub goes on";
}

}  // namespace canhub
