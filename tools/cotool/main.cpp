// cotool: CANopen diagnostics on the command line through libcanopen32 (drivers/canopen.h).
//
//   cotool --channel socketcand://127.0.0.1:29536/sim0 read 1 0x1008 0 text
//   cotool --hw 8 nmt 0 reset
//   cotool --eds rq730.eds --hw 9 read 1 "Unrounded net weight"
//   cotool --eds rq730.eds --hw 9 dump 1
//
// Exit codes: 0 done, 1 the operation failed (the library's text says why), 2 bad usage.
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cia301/cob_id.h"
#include "cia301/objects.h"
#include "drivers/canopen.h"
#include "dump.h"
#include "eds/file.h"
#include "sdo_transfer.h"
#include "stop_request.h"
#include "target.h"
#include "terminal_text/printable.h"
#include "text_number/unsigned_number.h"

namespace {

// Printed to stdout for --help and to stderr when no argument is given; every other usage error
// prints only a short hint.
constexpr const char* kUsage =
    "usage: cotool (--channel URL | --hw CODE) [--bitrate BPS] [--eds FILE] COMMAND ...\n"
    "       cotool --help | --version\n"
    "commands:\n"
    "  nmt NODE start|stop|preop|reset|resetcomm   NMT command (NODE 0 = all nodes)\n"
    "  read NODE INDEX SUB TYPE                    SDO upload; TYPE u8, u16, u32, i8, i16, i32,\n"
    "                                              real32, bool or text\n"
    "  write NODE INDEX SUB TYPE VALUE             SDO download; TYPE as for read, not text\n"
    "  with --eds: read NODE OBJECT [SUB] [TYPE], write NODE OBJECT [SUB] [TYPE] VALUE\n"
    "                                              OBJECT a ParameterName of the EDS (case\n"
    "                                              ignored), 0xINDEX or 0xINDEXsubSUB (SUB hex);\n"
    "                                              SUB and TYPE as the EDS says when left out\n"
    "  dump NODE                                   with --eds: read every readable entry of the\n"
    "                                              EDS and print a table (exit 1 unless all read)\n"
    "  scan [SECONDS]                              reset all nodes, list the nodes that boot\n"
    "                                              within SECONDS (default 2) with their names\n"
    "  listen [SECONDS]                            print boot-ups, EMCY, heartbeat changes and\n"
    "                                              what befalls the CAN channel (bus-off, lost)\n"
    "                                              (default: until Ctrl-C)\n"
    "options:\n"
    "  --channel URL   socketcan://can0, socketcand://HOST:PORT/BUS or loopback://NAME\n"
    "  --hw CODE       a hardware code 1..9 as configured for the library (CANOPEN32_CHANNELS)\n"
    "  --bitrate BPS   bit rate (default 500000)\n"
    "  --eds FILE      the node's electronic data sheet (CiA 306): names, types and units\n"
    "numbers may be decimal or hex (0x...); INDEX and SUB are usually written in hex.\n"
    "examples:\n"
    "  cotool --channel socketcand://127.0.0.1:29536/sim0 read 1 0x1008 0 text\n"
    "  cotool --channel socketcan://can0 read 1 0x1018 4 u32\n"
    "  cotool --hw 8 write 1 0x1017 0 u16 500\n"
    "  cotool --channel socketcan://can0 nmt 0 start\n"
    "  cotool --channel socketcan://can0 scan\n"
    "  cotool --channel socketcan://can0 listen 10\n"
    "  cotool --eds /usr/share/rq730calib/rq730.eds --hw 8 read 1 \"Unrounded net weight\"\n"
    "  cotool --eds /usr/share/rq730calib/rq730.eds --hw 8 read 1 0x1018sub4\n"
    "  cotool --eds /usr/share/rq730calib/rq730.eds --hw 8 dump 1\n";

// What the callbacks saw; the library calls them only from kcoLoop, on this thread.
struct Seen {
  // Every boot-up in order of arrival, duplicates included; scan sorts and deduplicates a copy.
  std::vector<uint8_t> booted;
  // The node whose boot-up the library just reported, 0 for none. A boot-up is also a heartbeat
  // with state 0, which the library reports right after it (same frame, same kcoLoop) with the
  // code it uses for every state that is not operational, stopped or pre-operational.
  uint8_t justBooted = 0;
  // Set only by listen; until then the callbacks record what they see but print nothing.
  bool listening = false;
} seen;

// Passed to kcoInit as the PDO callbacks; they do nothing.
void onPdo(uint8_t, uint8_t) {}
void onNodeguard(uint8_t, uint16_t, uint16_t) {}

// bootUp chooses the text for a state not matched by name: the heartbeat that directly follows a
// boot-up of the same node reads "boot-up", any other reads "unknown state".
const char* nmtName(uint16_t nmt, bool bootUp) {
  switch (nmt) {
    case KCO_HEARTBEAT_NMT_OPERATIONAL: return "operational";
    case KCO_HEARTBEAT_NMT_STOPPED: return "stopped";
    case KCO_HEARTBEAT_NMT_PREOPERATIONAL: return "pre-operational";
    default: return bootUp ? "boot-up" : "unknown state";
  }
}

void onHeartbeat(uint8_t node, uint16_t state, uint16_t nmt) {
  // Read and cleared on every heartbeat, so only the report that immediately follows that node's
  // boot-up counts as the boot-up.
  const bool bootUp = seen.justBooted == node;
  seen.justBooted = 0;
  // Waiting states are never printed; every state other than running is printed as missing.
  if (!seen.listening || state == KCO_HEARTBEAT_WAITING) return;
  if (state == KCO_HEARTBEAT_RUNNING) {
    std::printf("heartbeat node %u: %s\n", node, nmtName(nmt, bootUp));
  } else {
    std::printf("heartbeat node %u: missing\n", node);
  }
  std::fflush(stdout);
}
void onEmcy(uint8_t node, uint8_t errorRegister) {
  if (!seen.listening) return;
  std::printf("EMCY node %u: error register 0x%02X\n", node, errorRegister);
  std::fflush(stdout);
}
// Recorded even when not listening, because scan reads the list after its reset.
void onBoot(uint8_t node) {
  seen.booted.push_back(node);
  seen.justBooted = node;
  if (!seen.listening) return;
  std::printf("boot-up node %u\n", node);
  std::fflush(stdout);
}

// Bad usage always exits with 2.
int usage(const char* problem) {
  std::fprintf(stderr, "cotool: %s\nTry 'cotool --help'.\n", problem);
  return 2;
}

// A transfer ended by a stop signal is reported as stopped and gets the stop exit code. Every
// other code exits with 1, with the library's text made printable.
int failed(const std::string& what, uint16_t code) {
  if (code == cotool::kStoppedByUser) {
    std::fprintf(stderr, "cotool: %s stopped by signal %d\n", what.c_str(), cotool::stopSignal());
    return cotool::stoppedExitCode();
  }
  std::fprintf(stderr, "cotool: %s failed: %s (code 0x%04X)\n", what.c_str(),
               terminal_text::printable(kcoGetText(code)).c_str(), code);
  return 1;
}

// ms must stay below 1000: the whole pause goes into tv_nsec with tv_sec at 0.
void sleepMs(long ms) {
  const timespec pause{0, ms * 1000000L};
  nanosleep(&pause, nullptr);
}

// What the library says about the CAN channel: lost (0x1011), a frame not sent (0x1012),
// bus-off (0x1013). kcoGetText gives the latest report of each; listen prints it when it changes.
class ChannelReports {
 public:
  // Starts from the current texts, so reports that existed before listening began are not printed.
  ChannelReports() {
    for (std::size_t i = 0; i < kCodes.size(); ++i) last_[i] = kcoGetText(kCodes[i]);
  }
  void printChanges() {
    for (std::size_t i = 0; i < kCodes.size(); ++i) {
      const char* text = kcoGetText(kCodes[i]);
      // Compared as text, not as pointers, so a repeated report with unchanged text is printed
      // only once.
      if (last_[i] == text) continue;
      last_[i] = text;
      std::printf("CAN: %s (code 0x%04X)\n", terminal_text::printable(text).c_str(), kCodes[i]);
      std::fflush(stdout);
    }
  }

 private:
  static constexpr std::array<uint16_t, 3> kCodes{0x1011, 0x1012, 0x1013};
  std::array<std::string, kCodes.size()> last_;
};

// Runs the library for a while (the frames queued so far go out, reports come in); prints the
// channel's reports when given.
void runFor(long ms, ChannelReports* reports = nullptr) {
  // One pass per millisecond, so ms counts passes and the real time is longer by the library's own
  // work; a stop signal ends the wait early.
  for (long i = 0; i < ms && cotool::stopSignal() == 0; ++i) {
    kcoLoop();
    seen.justBooted = 0;  // its heartbeat report, if any, came in the same loop
    if (reports != nullptr) reports->printChanges();
    sleepMs(1);
  }
}

// With run false only the arguments are checked, so main can reject a bad command line before any
// frame is sent.
int commandNmt(const std::vector<std::string>& args, bool run) {
  if (args.size() != 2) return usage("nmt takes NODE and a command");
  // Bounded to 0..127; unlike nodeOf, 0 is accepted.
  const auto node = text_number::parseUnsigned(args[0], cia301::kLastNodeId);  // 0: all nodes
  if (!node) return usage("NODE must be 0..127");
  const std::string_view name = args[1];
  uint16_t command = 0;
  if (name == "start")
    command = KCO_NMT_START;
  else if (name == "stop")
    command = KCO_NMT_STOP;
  else if (name == "preop")
    command = KCO_NMT_PREOPERATIONAL;
  else if (name == "reset")
    command = KCO_NMT_RESET_NODE;
  else if (name == "resetcomm")
    command = KCO_NMT_RESET_COMMUNICATION;
  else
    return usage("NMT command must be start, stop, preop, reset or resetcomm");
  if (!run) return 0;
  const uint16_t code = kcoNMT(static_cast<uint8_t>(*node), command);
  if (code != KCO_NMT_OK) return failed("nmt " + args[0] + " " + args[1], code);
  // Runs the library for 20 ms so that the queued NMT frame goes out before the program returns.
  runFor(20);
  return 0;
}

// NODE of a read, write or dump: 1..127.
std::optional<uint8_t> nodeOf(const std::string& text) {
  const auto node = text_number::parseUnsigned(text, cia301::kLastNodeId);
  // The bound keeps the value at or below 127; isNodeId then also refuses 0, which only nmt
  // accepts.
  if (!node || !cia301::isNodeId(*node)) return std::nullopt;
  return static_cast<uint8_t>(*node);
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  // Single spaces between words and none in front: {"1", "0x1008"} gives "1 0x1008".
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

int commandRead(const std::vector<std::string>& args, const eds::DataSheet* sheet, bool run) {
  // Without an EDS exactly four arguments are needed; with one, SUB and TYPE may be left out, so
  // two to four arguments pass.
  if (sheet == nullptr && args.size() != 4) return usage("read takes NODE INDEX SUB TYPE");
  if (args.size() < 2 || args.size() > 4) return usage("read takes NODE OBJECT [SUB] [TYPE]");
  const auto node = nodeOf(args[0]);
  auto resolved = cotool::resolveTarget(std::span(args).subspan(1), sheet);
  // The target is checked before NODE, so a bad object is reported even when NODE is bad as well.
  if (auto* error = std::get_if<std::string>(&resolved)) return usage(("read: " + *error).c_str());
  if (!node) return usage("read: NODE must be 1..127");
  if (!run) return 0;
  const cotool::Target& at = std::get<cotool::Target>(resolved);
  const cotool::ReadResult result = cotool::readValue(*node, at.index, at.subIndex, at.type);
  if (result.code != KCO_SDO_DONE) return failed("read " + joined(args), result.code);
  // Without an EDS entry for the target, the bare value is printed with no description or unit.
  if (at.entry == nullptr) {
    std::printf("%s\n", cotool::formatRead(at.type, result).c_str());
  } else {
    std::printf("%s: %s\n", cotool::describeEntry(at).c_str(),
                cotool::formatRead(at.type, result, at.entry->unit.value_or("")).c_str());
  }
  return 0;
}

int commandWrite(const std::vector<std::string>& args, const eds::DataSheet* sheet, bool run) {
  if (sheet == nullptr && args.size() != 5) return usage("write takes NODE INDEX SUB TYPE VALUE");
  if (args.size() < 3 || args.size() > 5) {
    return usage("write takes NODE OBJECT [SUB] [TYPE] VALUE");
  }
  const auto node = nodeOf(args[0]);
  // The last argument is VALUE, so only the words between NODE and it describe the target.
  auto resolved = cotool::resolveTarget(std::span(args).subspan(1, args.size() - 2), sheet);
  if (auto* error = std::get_if<std::string>(&resolved)) return usage(("write: " + *error).c_str());
  if (!node) return usage("write: NODE must be 1..127");
  const cotool::Target& at = std::get<cotool::Target>(resolved);
  // A text target is refused before VALUE is parsed.
  if (at.type == cotool::ValueType::text) return usage("write: a text cannot be written");
  const auto value = cotool::parseValue(at.type, args.back());
  if (!value) {
    return usage(
        ("write: VALUE does not fit the type " + std::string(cotool::wordOf(at.type))).c_str());
  }
  if (!run) return 0;
  const uint16_t code = cotool::writeValue(*node, at.index, at.subIndex, at.type, *value);
  if (code != KCO_SDO_DONE) {
    // The failure message names the target but leaves out the value.
    std::vector<std::string> target(args.begin(), args.end() - 1);
    return failed("write " + joined(target), code);
  }
  return 0;
}

// dump has no form without an EDS, so --eds is checked before the argument count.
int commandDump(const std::vector<std::string>& args, const eds::DataSheet* sheet, bool run) {
  if (sheet == nullptr) return usage("dump needs --eds FILE");
  if (args.size() != 1) return usage("dump takes NODE");
  const auto node = nodeOf(args[0]);
  if (!node) return usage("dump: NODE must be 1..127");
  if (!run) return 0;
  return cotool::dumpNode(*node, *sheet);
}

// -1 when not given.
std::optional<long> seconds(const std::vector<std::string>& args) {
  // Gives -1 for no argument, and nullopt for two or more arguments or for a number above one day.
  if (args.empty()) return -1;
  if (args.size() > 1) return std::nullopt;
  const auto value = text_number::parseUnsigned(args[0], 24 * 3600);
  if (!value) return std::nullopt;
  return static_cast<long>(*value);
}

int commandScan(const std::vector<std::string>& args, bool run) {
  const auto window = seconds(args);
  if (!window) return usage("scan takes at most SECONDS");
  if (!run) return 0;
  // -1 selects the default: "scan" waits 2000 ms, "scan 5" waits 5000 ms.
  const long ms = (*window < 0 ? 2 : *window) * 1000;
  // A reset sent to node 0 makes the nodes reboot and send boot-ups, which onBoot records while
  // runFor runs.
  const uint16_t code = kcoNMT(0, KCO_NMT_RESET_NODE);
  if (code != KCO_NMT_OK) return failed("scan (reset all nodes)", code);
  runFor(ms);
  // A stop during the wait ends the scan without listing the nodes that had booted.
  if (cotool::stopSignal() != 0) return failed("scan", cotool::kStoppedByUser);
  std::vector<uint8_t> nodes = seen.booted;
  std::sort(nodes.begin(), nodes.end());
  // A node that booted twice within the window is listed once.
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  if (nodes.empty()) {
    std::fprintf(stderr, "cotool: scan: no node sent a boot-up within %ld s\n", ms / 1000);
    return 1;
  }
  for (uint8_t node : nodes) {
    const cotool::ReadResult name =
        cotool::readValue(node, cia301::kDeviceNameObject, 0, cotool::ValueType::text);
    // A stop during a name read ends the scan; any other failure only changes that node's line.
    if (name.code == cotool::kStoppedByUser) return failed("scan", name.code);
    if (name.code == KCO_SDO_DONE) {
      std::printf("node %u: %s\n", node, terminal_text::printable(name.text).c_str());
    } else {
      std::printf("node %u: (device name not readable: %s)\n", node,
                  terminal_text::printable(kcoGetText(name.code)).c_str());
    }
  }
  return 0;
}

int commandListen(const std::vector<std::string>& args, bool run) {
  const auto window = seconds(args);
  if (!window) return usage("listen takes at most SECONDS");
  if (!run) return 0;
  // Heartbeat supervision of every node, so that their heartbeats are reported.
  for (unsigned node = cia301::kFirstNodeId; node <= cia301::kLastNodeId; ++node) {
    kcoHEARTBEAT(static_cast<uint8_t>(node), KCO_HEARTBEAT_ON, 3000);
  }
  // Set only after supervision is on, so printing starts from here.
  seen.listening = true;
  ChannelReports reports;
  std::fprintf(stderr, "cotool: listening\n");
  // Without SECONDS the loop runs in one-second slices until a stop signal. listen then returns 0,
  // unlike scan, which treats a stop as a failure.
  if (*window < 0) {
    while (cotool::stopSignal() == 0) runFor(1000, &reports);
  } else {
    runFor(*window * 1000, &reports);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0] is dropped; the options must come before the command.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> channel;
  std::optional<std::string> edsFile;
  std::optional<uint32_t> hardware;
  uint32_t bitrate = 500000;
  if (args.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  size_t i = 0;
  // Options are the leading words that start with "--"; the first other word is the command, and
  // any later "--" word belongs to it.
  for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
    const std::string& option = args[i];
    if (option == "--help") {
      std::printf("%s", kUsage);
      return 0;
    }
    if (option == "--version") {
      std::printf("cotool %s\n", RQ_VERSION);
      return 0;
    }
    // Every option except --help and --version takes the next word as its value, even a word that
    // starts with "--".
    if (i + 1 >= args.size()) return usage(("missing value after " + option).c_str());
    const std::string& value = args[++i];
    if (option == "--channel") {
      channel = value;
    } else if (option == "--eds") {
      edsFile = value;
    } else if (option == "--hw") {
      // Accepted up to 255 here and narrowed below to the library's 8-bit hardware code.
      hardware = text_number::parseUnsigned(value, 255);
      if (!hardware) return usage("--hw takes a number");
    } else if (option == "--bitrate") {
      const auto parsed = text_number::parseUnsigned(value, 0xFFFFFFFF);
      if (!parsed) return usage("--bitrate takes a number");
      bitrate = *parsed;
    } else {
      return usage(("unknown option " + option).c_str());
    }
  }
  // Exactly one of the two is required; giving both or neither is a usage error.
  if (channel.has_value() == hardware.has_value()) return usage("give either --channel or --hw");
  if (i >= args.size()) return usage("no command given");
  const std::string command = args[i];
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                      args.end());
  std::optional<eds::DataSheet> sheet;
  // Loaded before any argument check, because read, write and dump resolve their targets against
  // it; a load error exits with 2, like bad usage.
  if (edsFile) {
    auto loaded = eds::loadDataSheet(*edsFile);
    if (auto* error = std::get_if<std::string>(&loaded)) {
      std::fprintf(stderr, "cotool: %s\n", terminal_text::printable(*error).c_str());
      return 2;
    }
    sheet = std::move(std::get<eds::DataSheet>(loaded));
  }
  const eds::DataSheet* names = sheet ? &*sheet : nullptr;
  // Runs twice: once with run false, which may only check arguments and must not touch the bus,
  // and once with run true to act.
  const auto dispatch = [&](bool run) {
    if (command == "nmt") return commandNmt(rest, run);
    if (command == "read") return commandRead(rest, names, run);
    if (command == "write") return commandWrite(rest, names, run);
    if (command == "dump") return commandDump(rest, names, run);
    if (command == "scan") return commandScan(rest, run);
    if (command == "listen") return commandListen(rest, run);
    return usage(("unknown command " + command).c_str());
  };
  // The whole command line is checked before the CAN interface is opened.
  if (const int checked = dispatch(false); checked != 0) return checked;

  // hardware is always set when channel is not, as checked above, so the 9 here is used only when
  // --channel is given.
  uint8_t code = static_cast<uint8_t>(hardware.value_or(9));
  if (channel) {
    // The channel becomes hardware code 9 for this run; an entry given last wins.
    std::string channels;
    if (const char* existing = std::getenv("CANOPEN32_CHANNELS")) channels = existing;
    if (!channels.empty()) channels += ",";
    channels += "9=" + *channel;
    ::setenv("CANOPEN32_CHANNELS", channels.c_str(), 1);
    code = 9;
  }
  // Set up before kcoInit, so stopSignal can report a signal from any later step.
  cotool::watchStopSignals();
  // cotool::onSdoDone fills both SDO callback places and onPdo fills both PDO places.
  const uint16_t init = kcoInit(code, bitrate, 0, cotool::onSdoDone, cotool::onSdoDone, onPdo,
                                onPdo, onNodeguard, onHeartbeat, onEmcy, onBoot);
  if (init != KCO_INIT_OK) return failed("opening the CAN interface", init);

  // The second dispatch returns the command's own exit code.
  return dispatch(true);
}
