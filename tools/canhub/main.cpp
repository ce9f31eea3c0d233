// canhub: a virtual CAN bus on a TCP port, speaking the socketcand protocol.
//
//   canhub                               listen on 127.0.0.1:29536, unpaced
//   canhub --listen 127.0.0.1:0          any free port (the line "listening on" tells which)
//   canhub --bitrate 500000              frames take their wire time at 500 kbit/s
//   canhub --handshake-timeout-ms 2000   close clients that open no bus within 2 s (default 5 s)
//   canhub --record session.log          write every frame to a candump log
//   canhub --replay trace.log --bus sim0 --speed 2
//                                        play a candump log into bus sim0 at twice its pace
//
// Prints "listening on HOST:PORT" once it accepts connections; exits 0 on SIGINT or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "canbus/candump_log.h"
#include "canbus/socketcand_protocol.h"
#include "hub.h"
#include "recorder.h"
#include "replay_player.h"

namespace {

// Written by the signal handler and watched by the hub's loop through its read end; both ends stay
// -1 until pipe2 succeeds, which happens before any handler is installed.
int stopPipe[2] = {-1, -1};

// Only write() is called here, since that call may be made from a signal handler; a failed write
// is ignored because a pipe too full to take the byte is already readable, which is all the loop
// needs.
extern "C" void onStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
}

// Printed to stdout for --help and to stderr after the message of every usage error.
constexpr const char* kUsage =
    "usage: canhub [--listen HOST:PORT] [--bitrate BPS] [--handshake-timeout-ms MS]\n"
    "              [--record FILE] [--replay FILE [--bus NAME] [--speed X]]\n"
    "       canhub --version | --help\n"
    "  A virtual CAN bus: a socketcand server whose clients open named buses; every frame one\n"
    "  client sends reaches every other client of that bus.\n"
    "  --listen HOST:PORT  address to listen on (default 127.0.0.1:29536; port 0 = any free);\n"
    "                      the protocol has no authentication: beyond the loopback address,\n"
    "                      anyone who reaches the port reads and sends on every bus\n"
    "  --bitrate BPS       pace frames at this bit rate, one at a time (default: unpaced)\n"
    "  --handshake-timeout-ms MS\n"
    "                      close a client that has opened no bus within MS milliseconds\n"
    "                      (1 to 3600000, default 5000)\n"
    "  --record FILE       write every frame of every bus to FILE (a new file in its place;\n"
    "                      a link, FIFO or device there is refused) as a candump log line,\n"
    "                      the bus name as interface: \"(1735270496.916858) sim0 181#D204\"\n"
    "  --replay FILE       play the candump log FILE (candump -l, CANOPEN32_TRACE, --record)\n"
    "                      into one bus, as if a client sent its frames, with the time stamps'\n"
    "                      spacing; it starts when a client of that bus enters raw mode. The\n"
    "                      frames of all interfaces in FILE go into that one bus. CAN FD and\n"
    "                      error frames and malformed lines are skipped with a message\n"
    "  --bus NAME          the bus --replay plays into (default sim0)\n"
    "  --speed X           play X times as fast as recorded (default 1; 0.5 = half as fast)\n"
    "  --version           print the version and exit\n"
    "examples:\n"
    "  canhub\n"
    "  canhub --listen 127.0.0.1:0 --bitrate 500000\n"
    "  canhub --record session.log\n"
    "  canhub --replay customer-trace.log --bus sim0 --speed 4\n";

// Malformed lines named in a replay before the hub only counts them.
constexpr std::size_t kNamedProblems = 20;

// The defaults here hold unless --bus or --speed are given; main applies those after the whole
// command line is read, so they may come before or after --replay.
struct ReplayArguments {
  std::string file;
  std::string bus = "sim0";
  double speed = 1.0;
};

// Accepts only text that from_chars consumes completely: "80x", "" or " 80" give nullopt, and so
// does a value that does not fit in T.
template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "HOST:PORT", "[V6]:PORT"; false when malformed.
bool parseListen(std::string_view text, canhub::HubOptions& options) {
  // The last colon splits off the port, so "[::1]:0" gives host "[::1]" and port "0"; a leading
  // colon leaves no host and is refused.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::optional<unsigned> port = number<unsigned>(text.substr(colon + 1));
  // number<unsigned> accepts values above 65535, so the port range is checked here before the
  // narrowing cast.
  if (host.empty() || !port || *port > 65535) return false;
  options.host = std::string(host);
  options.port = static_cast<uint16_t>(*port);
  return true;
}

// Usage errors exit with 2; failures after parsing, such as unreadable files or a failed listen,
// exit with 1.
int usageError(const std::string& message) {
  std::fprintf(stderr, "canhub: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// A bus name as clients can open it ("< open NAME >": no '<' or '>' inside a message).
bool validBusName(const std::string& name) {
  // The name goes through the protocol's own parser: it is valid only if the parser sees an open
  // command whose text equals the name exactly, so a name that the parser would alter or reject
  // fails. '<' and '>' are checked separately because they delimit messages.
  const canbus::socketcand::ClientCommand command =
      canbus::socketcand::parseClientCommand("open " + name);
  return command.kind == canbus::socketcand::ClientCommand::Kind::open && command.text == name &&
         name.find_first_of("<>") == std::string::npos;
}

// Compares device and inode, so two different paths to one file count as the same; if either stat
// fails, for example because the record file does not exist yet, the result is false.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The replay's player over the file, read lazily; malformed lines are named on stderr (the
// first kNamedProblems of them, then counted). An error text when the file cannot be read or
// holds no frame.
std::variant<std::unique_ptr<canhub::ReplayPlayer>, std::string> openReplay(
    const ReplayArguments& replay) {
  // Shared by both lambdas: the reader's callback counts skipped lines, and the player's source
  // reports the total once the log runs out.
  struct Problems {
    std::size_t count = 0;
  };
  auto problems = std::make_shared<Problems>();
  const std::string file = replay.file;
  auto opened = canbus::CandumpLogReader::open(file, [problems, file](std::size_t line,
                                                                      const std::string& what) {
    if (line == 0) {
      std::fprintf(stderr, "canhub: %s: %s\n", file.c_str(), what.c_str());
      return;
    }
    if (++problems->count <= kNamedProblems) {
      std::fprintf(stderr, "canhub: %s:%zu: %s\n", file.c_str(), line, what.c_str());
    } else if (problems->count == kNamedProblems + 1) {
      std::fprintf(stderr, "canhub: %s: further skipped lines are only counted\n", file.c_str());
    }
  });
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  // The reader moves into a shared_ptr so the player's source lambda below can capture it by copy.
  std::shared_ptr<canbus::CandumpLogReader> reader =
      std::move(std::get<std::unique_ptr<canbus::CandumpLogReader>>(opened));
  auto player = std::make_unique<canhub::ReplayPlayer>(
      [reader, problems, file]() {
        std::optional<canbus::CandumpLogEntry> entry = reader->next();
        // The total is printed only when more than kNamedProblems lines were skipped, that is,
        // only when the notice said the rest would only be counted.
        if (!entry && problems->count > kNamedProblems) {
          std::fprintf(stderr, "canhub: %s: %zu lines skipped in all\n", file.c_str(),
                       problems->count);
        }
        return entry;
      },
      replay.speed);
  // Checked once the player is built, so a log of nothing but skipped lines fails here, before the
  // hub listens.
  if (player->empty()) return file + " holds no frame to replay";
  return player;
}

}  // namespace

int main(int argc, char** argv) {
  canhub::HubOptions options;
  std::optional<std::string> recordFile;
  std::optional<ReplayArguments> replay;
  std::optional<std::string> replayBus;
  std::optional<double> replaySpeed;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("canhub %s\n", RQ_VERSION);
      return 0;
    }
    // Each of these options takes the next argument as its value. If an option is repeated, its
    // last value wins; a second --replay resets the file but keeps --bus and --speed, since those
    // are stored apart.
    if (arg == "--listen" || arg == "--bitrate" || arg == "--handshake-timeout-ms" ||
        arg == "--record" || arg == "--replay" || arg == "--bus" || arg == "--speed") {
      if (i + 1 >= argc) return usageError(std::string(arg) + " needs a value");
      const std::string_view value = argv[++i];
      if (arg == "--record" || arg == "--replay") {
        // An empty file name is refused here rather than left to fail when the file is opened.
        if (value.empty()) return usageError(std::string(arg) + " needs a file name");
        if (arg == "--record") {
          recordFile = std::string(value);
        } else {
          replay = ReplayArguments{};
          replay->file = std::string(value);
        }
      } else if (arg == "--bus") {
        if (!validBusName(std::string(value))) {
          return usageError("--bus wants a bus name: one word of up to 64 characters");
        }
        replayBus = std::string(value);
      } else if (arg == "--speed") {
        const std::optional<double> speed = number<double>(value);
        // from_chars accepts "inf" and "nan", so isfinite is needed besides the check for a value
        // above zero.
        if (!speed || !std::isfinite(*speed) || *speed <= 0) {
          return usageError("--speed wants a number above 0, e.g. 2 or 0.5");
        }
        replaySpeed = *speed;
      } else if (arg == "--listen") {
        if (!parseListen(value, options)) return usageError("--listen wants HOST:PORT");
      } else if (arg == "--handshake-timeout-ms") {
        const std::optional<uint32_t> ms = number<uint32_t>(value);
        // Zero is refused because every client would be closed before it could open a bus; the
        // upper limit is one hour.
        if (!ms || *ms == 0 || *ms > 3600000) {
          return usageError("--handshake-timeout-ms wants 1 to 3600000 milliseconds");
        }
        options.handshakeTimeout = std::chrono::milliseconds(*ms);
      } else {
        // Only --bitrate is left to reach this branch.
        const std::optional<uint32_t> bitrate = number<uint32_t>(value);
        if (!bitrate || *bitrate == 0 || *bitrate > 1000000) {
          return usageError("--bitrate wants a rate from 1 to 1000000 bit/s");
        }
        options.bitrate = *bitrate;
      }
      continue;
    }
    return usageError("unknown argument '" + std::string(arg) + "'");
  }
  // --bus and --speed given without --replay are refused instead of ignored.
  if (!replay && (replayBus || replaySpeed))
    return usageError("--bus and --speed go with --replay");
  if (replay) {
    if (replayBus) replay->bus = *replayBus;
    if (replaySpeed) replay->speed = *replaySpeed;
  }
  // Checked before any file is opened, because opening the record file puts a new file in its
  // place and would destroy the log to be replayed.
  if (replay && recordFile && sameFile(replay->file, *recordFile)) {
    return usageError("--record would overwrite the file that --replay plays");
  }

  // Files first: a file that cannot be read or written stops the hub before it listens.
  std::unique_ptr<canhub::ReplayPlayer> player;
  if (replay) {
    auto opened = openReplay(*replay);
    if (auto* error = std::get_if<std::string>(&opened)) {
      std::fprintf(stderr, "canhub: %s\n", error->c_str());
      return 1;
    }
    player = std::move(std::get<std::unique_ptr<canhub::ReplayPlayer>>(opened));
  }
  std::unique_ptr<canhub::Recorder> recorder;
  if (recordFile) {
    auto opened = canhub::Recorder::open(*recordFile);
    if (auto* error = std::get_if<std::string>(&opened)) {
      std::fprintf(stderr, "canhub: %s\n", error->c_str());
      return 1;
    }
    recorder = std::move(std::get<std::unique_ptr<canhub::Recorder>>(opened));
  }

  // Created after the files are opened and before the handlers are installed, so a signal always
  // finds a valid write end. O_NONBLOCK keeps a burst of signals from blocking the handler on a
  // full pipe.
  if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("canhub: pipe");
    return 1;
  }
  // sa_flags stays zero. SIGPIPE is ignored so that writing to a client that has gone away fails
  // with an error instead of ending the process.
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // A paced frame's wire time ends at a point in time that the hub sleeps until; the kernel's
  // default timer slack would let that sleep run up to 50 us longer, a fifth of a frame at
  // 500 kbit/s, on every frame.
  if (options.bitrate != 0) ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  // Recording and replay are handed to the hub before listen(), so no client can connect before
  // they are in place.
  canhub::Hub hub(options);
  if (recorder) hub.record(std::move(recorder));
  // The file path serves as the replay's name in the hub's messages.
  if (player) hub.replay(replay->bus, replay->file, std::move(player));
  if (const std::optional<std::string> error = hub.listen()) {
    std::fprintf(stderr, "canhub: %s\n", error->c_str());
    return 1;
  }
  // loopback() and address() are meaningful only after listen() has bound the socket, so the
  // warning comes here.
  if (!hub.loopback()) {
    std::fprintf(stderr,
                 "canhub: warning: %s is not a loopback address and the socketcand protocol has "
                 "no authentication: anyone who can reach it can read and send frames on every "
                 "bus\n",
                 hub.address().c_str());
  }
  // The flush sends the line at once even when stdout is a pipe and therefore fully buffered, so a
  // parent process waiting for the port sees it immediately.
  std::printf("listening on %s\n", hub.address().c_str());
  std::fflush(stdout);
  // Returns once a stop signal has written to the pipe; main then exits with 0.
  hub.run(stopPipe[0]);
  return 0;
}
