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

#include "canbus/unique_fd.h"

namespace canbus {
namespace {

// Each netlink request has 1 s; a step is at most four of them.
constexpr int kHelperTimeoutMs = 10000;

std::optional<int> errnoValue(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0 || value > 4095) {
    return std::nullopt;
  }
  return value;
}

// Reads the helper's stdout until it closes it, which it does by ending (at most a line's worth
// is kept). False when it is still silent and open after the time-out: it hangs.
bool readAnswer(int fd, std::string& answer) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelperTimeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[128];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    if (answer.size() < 256) answer.append(buffer, static_cast<std::size_t>(n));
  }
}

LinkActionResult runHelper(const std::string& path, const std::string& name, LinkAction action,
                           uint32_t bitrate) {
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
  writeEnd.reset();
  std::string answer;
  if (!readAnswer(readEnd.get(), answer)) ::kill(pid, SIGKILL);
  int status = 0;
  pid_t ended = 0;
  do {
    ended = ::waitpid(pid, &status, 0);
  } while (ended < 0 && errno == EINTR);
  if (ended != pid || !WIFEXITED(status)) return {EPROTO, 0};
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

LinkAdmin helperLinkAdmin(std::string path) {
  return
      [path = std::move(path)](const std::string& name, int, LinkAction action, uint32_t bitrate) {
        return runHelper(path, name, action, bitrate);
      };
}

bool holdsNetAdmin() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective & CAP_TO_MASK(CAP_NET_ADMIN)) != 0;
}

LinkAdmin linkHelperAdmin(const std::string& helperPath, bool privileged) {
  if (privileged || helperPath.empty() || ::access(helperPath.c_str(), X_OK) != 0) return {};
  return helperLinkAdmin(helperPath);
}

}  // namespace canbus
