// A file written on the user's behalf. The name the user gave may be a link another user planted
// (a shared directory, /tmp without fs.protected_symlinks): the file it points to must never be
// emptied or written. So a file is never opened through a link, never opened when it is not a
// regular file (a FIFO would block, a device is not a file to replace), and its descriptor is
// close-on-exec (a program the tool starts does not inherit it).
//
// A new file is created beside the name (O_EXCL, a name of its own) and renamed into place, so
// neither a symbolic nor a hard link at the name is ever followed: either when the whole file is
// written (commit()), or at once for a recording that grows while the tool runs. A file that is
// appended to (a trace) is opened O_APPEND | O_NOFOLLOW and must be a regular file of one name.
//
// Errors are reasons ("No space left on device", "it is a symbolic link; name the file itself")
// that the caller puts into its own sentence, once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace safe_file {

class OutputFile;
// The file, or why it cannot be written.
using Opened = std::variant<OutputFile, std::string>;

class OutputFile {
 public:
  // Written beside `path` and renamed over it by commit(); until then a file at `path` stays as
  // it is, and a file never committed is removed.
  static Opened replaceOnCommit(const std::string& path);
  // Created beside `path` and renamed over it at once (a recording readers may follow).
  static Opened replaceAtOnce(const std::string& path);
  // Appended to; created when missing.
  static Opened append(const std::string& path);
  // A descriptor already open, owned from now on (tests put /dev/full behind it to meet a full
  // disk).
  static OutputFile onDescriptor(int fd, std::string path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes all of `bytes`; the reason when that fails. A file of lines is given whole lines: on a
  // failure (a full disk) the file keeps the whole lines that reached it and loses the part of a
  // line, and every later write is dropped, so that the file never has a gap. Only the first
  // failure is returned; later calls return nothing (failure() keeps it).
  std::optional<std::string> write(std::string_view bytes);
  // For replaceOnCommit(): puts the file in place of `path`; the reason when it cannot (then
  // the file at `path` stays as it was). A file whose writing failed is not put in place: its
  // failure is returned again. For the other kinds, the first failure if any.
  std::optional<std::string> commit();

  bool failed() const { return failure_.has_value(); }
  // The reason of the first failure, if any.
  const std::optional<std::string>& failure() const { return failure_; }
  const std::string& path() const { return path_; }
  int descriptor() const { return fd_; }

 private:
  enum class Kind { replaceOnCommit, replaceAtOnce, append, descriptor };
  OutputFile(Kind kind, int fd, std::string path, std::string temporary);
  static Opened createBeside(Kind kind, const std::string& path);
  void close();

  Kind kind_;
  int fd_ = -1;
  std::string path_;
  std::string temporary_;  // the name beside path_ until it is renamed into place
  std::optional<std::string> failure_;
};

// Why `path` may not be written in place, or nothing when it may (absent or a regular file).
std::optional<std::string> refusedInPlace(const std::string& path);

}  // namespace safe_file
