// canhub --record: every frame put on a bus, as a candump log line with the bus name as the
// interface: "(1735270496.916858) sim0 181#D204".
//
// Lines are gathered and written with whole lines only, at the end of each round of the hub's
// loop, so that the file holds complete lines whenever the hub stops, by a signal too. When a
// write fails (disk full, ...) a partly written line is cut off again and the recording stops
// there: the file stays a gapless record of the session's beginning. The file is a new one that
// takes the name (safe_file): a link, FIFO or device at the name is refused before the hub
// listens.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "canbus/frame.h"
#include "safe_file/output_file.h"

namespace canhub {

class Recorder {
 public:
  // A new file in place of `path` (close-on-exec); an error text when it cannot be created or
  // something else than a regular file has the name.
  static std::variant<std::unique_ptr<Recorder>, std::string> open(const std::string& path);
  // Records into a file already open (tests: one that fails).
  explicit Recorder(safe_file::OutputFile file) : file_(std::move(file)) {}
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Adds one line (written by the next flush(), or at once when much is gathered).
  void add(const std::string& bus, const canbus::Frame& frame, std::chrono::microseconds wall);
  // Writes what is gathered. The first failure returns its text (once); after it the recording
  // has stopped and further lines are dropped.
  std::optional<std::string> flush();
  bool stopped() const { return stopped_; }
  const std::string& path() const { return file_.path(); }

 private:
  safe_file::OutputFile file_;
  std::string pending_;
  bool stopped_ = false;
  std::optional<std::string> unreported_;  // a failure met by add()'s own flush
};

}  // namespace canhub
