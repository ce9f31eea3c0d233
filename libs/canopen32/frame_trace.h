// Optional trace of every frame sent and received, in candump log format, one line each,
// appended and flushed per line: "(1735270496.916858) can0 181#D204".
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "canbus/frame.h"
#include "safe_file/output_file.h"
#include "service_context.h"

namespace canopen32 {

class FrameTrace {
 public:
  // Opens the file for appending, close-on-exec (a program the caller starts does not inherit
  // it), never through a link and only when it is a regular file; when it cannot be opened, the
  // text "cannot open PATH: REASON".
  static std::variant<std::unique_ptr<FrameTrace>, std::string> open(const std::string& path);
  ~FrameTrace();
  FrameTrace(const FrameTrace&) = delete;
  FrameTrace& operator=(const FrameTrace&) = delete;

  // One line stamped with the wall clock now. After a failed write (a full disk) the trace ends
  // with its last whole line and takes no more.
  void write(const std::string& channel, const canbus::Frame& frame);

  // One line without its newline.
  static std::string line(Duration wall, const std::string& channel, const canbus::Frame& frame);

 private:
  explicit FrameTrace(safe_file::OutputFile file) : file_(std::move(file)) {}
  safe_file::OutputFile file_;
};

}  // namespace canopen32
