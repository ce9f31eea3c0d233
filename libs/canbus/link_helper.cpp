#include "canbus/link_helper.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <vector>

#include "canbus/helper_place.h"
#include "canbus/unique_fd.h"

namespace canbus {
namespace {

std::optional<int> errnoValue(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0 || value > 4095) {
    return std::nullopt;
  }
  return value;
}

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until `fd` is readable or the deadline has passed (false).
bool readableBy(int fd, Clock::time_point deadline) {
  for (;;) {
    const int left = millisecondsLeft(deadline);
    if (left == 0) return false;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// Reads the helper's stdout until it closes it (at most a line's worth is kept). False when it
// is still open at the deadline: the helper hangs.
bool readAnswer(int fd, std::string& answer, Clock::time_point deadline) {
  for (;;) {
    if (!readableBy(fd, deadline)) return false;
    char buffer[128];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    if (answer.size() < 256) answer.append(buffer, static_cast<std::size_t>(n));
  }
}

// Whether the helper (its pidfd) has ended by the deadline. A helper that closed its output
// but does not end hangs as much as one that keeps it open. Without a pidfd (a kernel before
// 5.3) the caller waits for it as before.
bool endsBy(const UniqueFd& process, Clock::time_point deadline) {
  return !process || readableBy(process.get(), deadline);
}

LinkActionResult runHelper(const std::string& path, const std::string& name, LinkAction action,
                           uint32_t bitrate, std::chrono::milliseconds timeout) {
  if (!isValidInterfaceName(name)) return {ENODEV, 0};
  if (action == LinkAction::setBitrate && !isCiaBitrate(bitrate)) return {EINVAL, 0};
  std::vector<std::string> args = {path, name, std::string(toString(action))};
  if (action == LinkAction::setBitrate) args.push_back(std::to_string(bitrate));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  char* emptyEnvironment[] = {nullptr};

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {errno, 0};
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, writeEnd.get(), 1);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawnError =
      ::posix_spawn(&pid, path.c_str(), &files, nullptr, argv.data(), emptyEnvironment);
  posix_spawn_file_actions_destroy(&files);
  if (spawnError != 0) {
    // Not there or not ours to run: as if the library had asked the kernel itself.
    return {spawnError == ENOENT || spawnError == EACCES ? EPERM : spawnError, 0};
  }
  const Clock::time_point deadline = Clock::now() + timeout;
  const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  writeEnd.reset();
  std::string answer;
  const bool answered = readAnswer(readEnd.get(), answer, deadline);
  const bool hangs = !answered || !endsBy(process, deadline);
  if (hangs) ::kill(pid, SIGKILL);
  int status = 0;
  pid_t ended = 0;
  do {
    ended = ::waitpid(pid, &status, 0);
  } while (ended < 0 && errno == EINTR);
  if (hangs || ended != pid || !WIFEXITED(status)) return {EPROTO, 0};
  return parseHelperResult(WEXITSTATUS(status), answer);
}

}  // namespace

std::string helperAnswer(const LinkActionResult& result) {
  if (result.error != 0) return "refused " + std::to_string(result.error) + "\n";
  if (result.restartMsError != 0)
    return "done restart-ms " + std::to_string(result.restartMsError) + "\n";
  return "done\n";
}

LinkActionResult parseHelperResult(int exitCode, std::string_view answer) {
  if (!answer.empty() && answer.back() == '\n') answer.remove_suffix(1);
  switch (exitCode) {
    case kHelperDone: {
      if (answer == "done") return {};
      constexpr std::string_view kRestartMs = "done restart-ms ";
      if (answer.starts_with(kRestartMs)) {
        if (const auto error = errnoValue(answer.substr(kRestartMs.size()))) return {0, *error};
      }
      return {EPROTO, 0};
    }
    case kHelperRefused: {
      constexpr std::string_view kRefused = "refused ";
      if (answer.starts_with(kRefused)) {
        if (const auto error = errnoValue(answer.substr(kRefused.size()))) return {*error, 0};
      }
      return {EPROTO, 0};
    }
    case kHelperUsage: return {EINVAL, 0};
    case kHelperNotCan: return {ENODEV, 0};
    default: return {EPROTO, 0};
  }
}

LinkAdmin helperLinkAdmin(std::string path, std::chrono::milliseconds timeout) {
  return [path = std::move(path), timeout](const std::string& name, int, LinkAction action,
                                           uint32_t bitrate) {
    return runHelper(path, name, action, bitrate, timeout);
  };
}

bool holdsNetAdmin() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective & CAP_TO_MASK(CAP_NET_ADMIN)) != 0;
}

LinkHelperChoice linkHelperAdmin(const std::string& helperPath, uid_t owner, bool privileged) {
  if (privileged || helperPath.empty()) return {};
  const HelperPlace place = checkHelperPlace(helperPath, owner);
  if (place.missing) return {};
  if (!place.problem.empty()) {
    return {{}, "the link helper " + helperPath + " is not used: " + place.problem};
  }
  // Not this user's to run (outside the helper's group): the texts say how to join it.
  if (::access(place.path.c_str(), X_OK) != 0) return {};
  // The place is checked again before each step: a channel reopens long after this choice.
  // Between that check and the exec only root or the library's owner could change it.
  return {[helperPath, owner](const std::string& name, int, LinkAction action, uint32_t bitrate) {
            const HelperPlace now = checkHelperPlace(helperPath, owner);
            if (!now.problem.empty() || now.missing) return LinkActionResult{EPERM, 0};
            return runHelper(now.path, name, action, bitrate, kHelperTimeout);
          },
          {}};
}

}  // namespace canbus
