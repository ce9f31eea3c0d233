// rq730sim: the simulated RQ 730 module on a CAN channel, controlled from standard input. The
// program's loop sleeps until the module's next deadline, a frame, a line of input or a signal,
// on the steady clock, and reopens the channel when it goes down.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "canbus/channel.h"
#include "eds/writer.h"
#include "protocol_core/real_clock.h"
#include "rq730sim/channel_adapter.h"
#include "rq730sim/channel_watch.h"
#include "rq730sim/commands.h"
#include "rq730sim/module_data_sheet.h"
#include "safe_file/output_file.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

// SIGINT and SIGTERM stay blocked except while the program sleeps in ppoll(), so a signal can
// never slip in between the check of stopRequested and the sleep. `sleepMask` receives the
// mask to sleep with.
bool installSignalHandlers(sigset_t& sleepMask) {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0 &&
         sigaction(SIGPIPE, &ignore, nullptr) == 0 &&  // a closed TCP peer is a channel error
         sigprocmask(SIG_BLOCK, &stopSignals, &sleepMask) == 0;
}

// A line longer than this is not a command; it is dropped with an error.
constexpr std::size_t kMaxLine = 4096;
// The longest sleep: a channel may hold output its socket did not take, or go down without its
// descriptor becoming readable; it sorts both out when it is used, so it is used at least this
// often. A channel without a descriptor is looked at every millisecond for frames.
constexpr auto kLongestSleep = std::chrono::milliseconds(100);
constexpr auto kLongestSleepWithoutFd = std::chrono::milliseconds(1);

class Program {
 public:
  Program(std::string url, rq730sim::ChannelAdapter& module, const sigset_t& sleepMask)
      : module_(module),
        watch_(
            url, module, [url] { return canbus::openChannel(url); },
            [](const std::string& line) { std::fprintf(stderr, "rq730sim: %s\n", line.c_str()); }),
        sleepMask_(sleepMask) {}

  int run() {
    module_.poll(protocol_core::readClocks());
    std::printf("ready\n");
    std::fflush(stdout);
    while (!stopRequested && !quit_) {
      const bool stdinReady = sleep();
      const protocol_core::Now now = protocol_core::readClocks();
      module_.poll(now);  // the frames that came, and what is due
      if (stdinReady) {
        readStdin();
        module_.poll(now);  // what the commands made due (reboot, a new load)
      }
      watch_.check(protocol_core::steadyPoint(now.steady));
    }
    return 0;
  }

 private:
  // Sleeps until the module's next deadline, a frame, input, a signal or the longest sleep;
  // true when standard input has something.
  bool sleep() {
    pollfd fds[2];
    nfds_t count = 0;
    // A lost channel's descriptor may stay readable (end of stream) until it is reopened.
    const canbus::Channel* channel = module_.channel();
    const bool lost = !channel || channel->state() == canbus::ChannelState::down;
    const int channelFd = lost ? -1 : channel->pollFd();
    if (channelFd >= 0) fds[count++] = {channelFd, POLLIN, 0};
    const nfds_t stdinSlot = count;
    if (stdinOpen_) fds[count++] = {STDIN_FILENO, POLLIN, 0};

    const auto now = Clock::now();
    Clock::time_point wake =
        now + (channelFd >= 0 || lost ? kLongestSleep : kLongestSleepWithoutFd);
    auto earlier = [&](std::optional<Clock::time_point> due) {
      if (due && *due < wake) wake = *due;
    };
    if (const auto due = module_.simulator().nextDeadline()) {
      earlier(protocol_core::steadyPoint(*due));
    }
    earlier(watch_.nextDue());

    const auto wait = std::max(wake - now, Clock::duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>(std::chrono::nanoseconds(wait - seconds).count())};
    const int ready = ppoll(fds, count, &timeout, &sleepMask_);
    return ready > 0 && stdinOpen_ && (fds[stdinSlot].revents & (POLLIN | POLLHUP | POLLERR));
  }

  void readStdin() {
    char buffer[1024];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
      // No more commands (e.g. stdin is /dev/null): the module keeps running until a signal.
      stdinOpen_ = false;
      if (!pending_.empty()) runLine(pending_);
      pending_.clear();
      return;
    }
    if (n < 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        if (discarding_) {
          discarding_ = false;
        } else {
          runLine(pending_);
        }
        pending_.clear();
      } else if (!discarding_) {
        pending_ += buffer[i];
        if (pending_.size() > kMaxLine) {
          std::fprintf(stderr, "rq730sim: line too long, ignored\n");
          pending_.clear();
          discarding_ = true;
        }
      }
    }
  }

  void runLine(const std::string& line) {
    const auto outcome = rq730sim::runCommand(module_.simulator(), line);
    if (!outcome.message.empty()) {
      std::FILE* out = outcome.error ? stderr : stdout;
      std::fprintf(out, "%s%s\n", outcome.error ? "rq730sim: " : "", outcome.message.c_str());
      std::fflush(out);
    }
    if (outcome.quit) quit_ = true;
  }

  rq730sim::ChannelAdapter& module_;
  rq730sim::ChannelWatch watch_;
  sigset_t sleepMask_;
  bool stdinOpen_ = true;
  bool quit_ = false;
  bool discarding_ = false;
  std::string pending_;
};

// Writes the EDS of the module the options describe to `path` ("-": standard output); a file
// that could not be written whole is never put in place, so a build never ships half a data
// sheet.
int writeEds(const std::string& path, const rq730sim::Options& options) {
  const rq730sim::Simulator module(options);
  const std::string name = path == "-" ? "rq730.eds" : path.substr(path.find_last_of('/') + 1);
  const std::string text = eds::writeDataSheet(rq730sim::moduleDataSheet(module, name));
  if (path == "-") {
    const bool written =
        std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    if (written) return 0;
    std::fprintf(stderr, "rq730sim: cannot write the EDS to standard output: %s\n",
                 std::strerror(errno));
    return 1;
  }
  // Written beside the name and put in its place whole: never through a link another user
  // planted, never onto a device or FIFO, and a failed write leaves the file before untouched.
  safe_file::Opened opened = safe_file::OutputFile::replaceOnCommit(path);
  if (auto* reason = std::get_if<std::string>(&opened)) {
    std::fprintf(stderr, "rq730sim: cannot write %s: %s\n", path.c_str(), reason->c_str());
    return 1;
  }
  safe_file::OutputFile& file = std::get<safe_file::OutputFile>(opened);
  std::optional<std::string> failure = file.write(text);
  if (!failure) failure = file.commit();
  if (!failure) return 0;
  std::fprintf(stderr, "rq730sim: cannot write %s: %s\n", path.c_str(), failure->c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = rq730sim::parseArguments(args);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "rq730sim: %s\nTry 'rq730sim --help'.\n", error->c_str());
    return 2;
  }
  auto& options = std::get<rq730sim::ProgramOptions>(parsed);
  if (options.help) {
    std::fputs(std::string(rq730sim::usageText()).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("rq730sim %s\n", RQ_VERSION);
    return 0;
  }
  if (options.edsFile) return writeEds(*options.edsFile, options.simulator);
  sigset_t sleepMask;
  if (!installSignalHandlers(sleepMask)) {
    std::fprintf(stderr, "rq730sim: cannot install signal handlers: %s\n", std::strerror(errno));
    return 1;
  }
  auto opened = canbus::openChannel(options.channelUrl);
  if (auto* error = std::get_if<canbus::Error>(&opened)) {
    std::fprintf(stderr, "rq730sim: %s\n", error->message.c_str());
    return 1;
  }
  rq730sim::ChannelAdapter module(std::move(std::get<std::unique_ptr<canbus::Channel>>(opened)),
                                  options.simulator);
  return Program(options.channelUrl, module, sleepMask).run();
}
