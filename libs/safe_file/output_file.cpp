#include "safe_file/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace safe_file {
namespace {

// Tries at a free name beside the file before giving up (another file may hold each name).
constexpr int kNameTries = 16;
// What of the file's own name its temporary name keeps: room for the rest within NAME_MAX.
constexpr std::size_t kKeptNameLength = 200;

std::string reason(int error) { return std::generic_category().message(error); }

std::optional<std::string> notRegular(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISLNK(mode)) return "it is a symbolic link; name the file itself";
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is a device, not a regular file";
}

// ".NAME.XXXXXXXXXXXX.part" in the file's directory.
std::string temporaryName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = path.substr(directory.size()).substr(0, kKeptNameLength);
  unsigned char random[6] = {};
  std::size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the name is still free to try; O_EXCL decides
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix;
  for (const unsigned char byte : random) {
    suffix += kHex[byte >> 4];
    suffix += kHex[byte & 0xf];
  }
  return directory + "." + name + "." + suffix + ".part";
}

}  // namespace

std::optional<std::string> refusedInPlace(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;  // absent: created; else open says
  return notRegular(info.st_mode);
}

OutputFile::OutputFile(Kind kind, int fd, std::string path, std::string temporary)
    : kind_(kind), fd_(fd), path_(std::move(path)), temporary_(std::move(temporary)) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : kind_(other.kind_),
      fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      temporary_(std::exchange(other.temporary_, {})),
      failure_(std::exchange(other.failure_, std::nullopt)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    close();
    kind_ = other.kind_;
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    temporary_ = std::exchange(other.temporary_, {});
    failure_ = std::exchange(other.failure_, std::nullopt);
  }
  return *this;
}

OutputFile::~OutputFile() { close(); }

void OutputFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Never committed: the file beside is not left behind.
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

Opened OutputFile::replaceOnCommit(const std::string& path) {
  return createBeside(Kind::replaceOnCommit, path);
}

Opened OutputFile::replaceAtOnce(const std::string& path) {
  return createBeside(Kind::replaceAtOnce, path);
}

Opened OutputFile::createBeside(Kind kind, const std::string& path) {
  if (path.empty() || path.back() == '/') return reason(ENOENT);
  if (std::optional<std::string> refused = refusedInPlace(path)) return *refused;
  // A name of our own (O_EXCL never opens what is there, a link neither); the umask decides the
  // permissions, as for any file the user creates.
  int fd = -1;
  std::string temporary;
  for (int attempt = 0; attempt < kNameTries && fd < 0; ++attempt) {
    temporary = temporaryName(path);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return reason(errno);
  OutputFile file(kind, fd, path, temporary);
  if (kind == Kind::replaceAtOnce) {
    // rename() replaces the name itself, never what a link there points to.
    if (::rename(temporary.c_str(), path.c_str()) != 0) return reason(errno);  // file removes it
    file.temporary_.clear();
  }
  return file;
}

Opened OutputFile::append(const std::string& path) {
  // Said before opening: opening a FIFO waits for its reader.
  if (std::optional<std::string> refused = refusedInPlace(path)) return *refused;
  // O_NONBLOCK: should a FIFO have taken the name meanwhile, the open does not wait for it.
  const int fd =
      ::open(path.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0 && errno == ELOOP) return "it is a symbolic link; name the file itself";
  if (fd < 0) return reason(errno);
  OutputFile file(Kind::append, fd, path, {});
  struct stat info {};
  if (::fstat(fd, &info) != 0) return reason(errno);
  if (std::optional<std::string> refused = notRegular(info.st_mode)) return *refused;
  // A hard link planted at the name would carry the lines into another user's file.
  if (info.st_nlink > 1) return "it has other names (hard links); name a file of its own";
  ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
  return file;
}

OutputFile OutputFile::onDescriptor(int fd, std::string path) {
  return OutputFile(Kind::descriptor, fd, std::move(path), {});
}

std::optional<std::string> OutputFile::write(std::string_view bytes) {
  if (failed()) return std::nullopt;
  // Where these bytes start: others may append to a trace too, so asked each time.
  const off_t start = ::lseek(fd_, 0, SEEK_END);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    const int error = n < 0 ? errno : ENOSPC;
    // Cut off the part of a line (a regular file only: lseek fails on a pipe).
    if (done > 0 && start >= 0) {
      const std::size_t lineEnd = bytes.rfind('\n', done - 1);
      const off_t keep =
          start + static_cast<off_t>(lineEnd == std::string_view::npos ? 0 : lineEnd + 1);
      const off_t end = start + static_cast<off_t>(done);
      // Only when nobody appended behind these bytes meanwhile.
      if (keep != end && ::lseek(fd_, 0, SEEK_END) == end && ::ftruncate(fd_, keep) != 0) {
        // The part of the line stays; the failure says why the file ends there.
      }
    }
    failure_ = reason(error);
    return failure_;
  }
  return std::nullopt;
}

std::optional<std::string> OutputFile::commit() {
  if (failed() || kind_ != Kind::replaceOnCommit) return failure_;
  if (temporary_.empty()) return std::nullopt;  // committed before
  // On the disk before it takes the name, so that a crash leaves the old file or the new one.
  if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0) {
    failure_ = reason(errno);
    return failure_;
  }
  if (std::optional<std::string> refused = refusedInPlace(path_)) {
    failure_ = std::move(refused);
    return failure_;
  }
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    failure_ = reason(errno);
    return failure_;
  }
  temporary_.clear();
  return std::nullopt;
}

}  // namespace safe_file
