/*
 * Gathers streamed text in a string and hands the OutputFile only the part up to the last newline,
 * once 64 KiB have gathered or at sync(). After the file fails, gathered text is dropped and every
 * call reports failure.
 */
#include "safe_file/line_stream.h"

namespace safe_file {
namespace {

// Gathered text beyond which its whole lines are written without waiting for flush().
constexpr std::size_t kWriteThreshold = 64 * 1024;

}  // namespace

// The buffer is attached after construction because lines_ is built only after the std::ostream
// base.
LineStream::LineStream(OutputFile& file) : std::ostream(nullptr), lines_(file) { rdbuf(&lines_); }

LineStream::Lines::int_type LineStream::Lines::overflow(int_type c) {
  // EOF is no character: nothing is stored, and not_eof signals success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  if (pending_.size() >= kWriteThreshold) writeWholeLines();
  return file_.failed() ? traits_type::eof() : c;
}

std::streamsize LineStream::Lines::xsputn(const char* text, std::streamsize count) {
  pending_.append(text, static_cast<std::size_t>(count));
  if (pending_.size() >= kWriteThreshold) writeWholeLines();
  // Returning 0 makes the stream set badbit.
  return file_.failed() ? 0 : count;
}

int LineStream::Lines::sync() {
  writeWholeLines();
  return file_.failed() ? -1 : 0;
}

void LineStream::Lines::writeWholeLines() {
  if (file_.failed()) {
    pending_.clear();  // nothing more reaches the file
    return;
  }
  // E.g. pending "a\nb" writes "a\n" and keeps "b".
  const std::size_t end = pending_.rfind('\n');
  if (end == std::string::npos) return;
  file_.write(std::string_view(pending_).substr(0, end + 1));
  pending_.erase(0, end + 1);
}

}  // namespace safe_file
