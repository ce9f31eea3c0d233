// Command line of canmonitor: the interface and bit rate to start with, and what to do
// unattended once the window is up (reset the network, and per booted node switch heartbeat on,
// receive transmit PDOs or all of them as signals, start the node), the EDS that names the
// signals, and the CSV file that the monitor writes them to without a window.
#pragma once

#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "CANopenTypes.h"

namespace can_monitor {

struct HardwareKind {
  TCANopenHardware hardware;
  const char* option;  // the name on the command line
  const char* label;   // the name in the window
};

// Every interface kind of the master, auto search first.
const std::vector<HardwareKind>& hardwareKinds();
// The bit rates of the master with their value in bit/s, slowest first.
const std::vector<std::pair<TCANopenBitrate, uint32_t>>& bitrates();

struct Options {
  TCANopenHardware hardware = haAutoSearch;
  TCANopenBitrate bitrate = br500kBit;
  bool extendedId = false;
  bool reset = false;  // Reset once the window is shown
  // Once node `node` has booted: heartbeat supervision with `time` ms (and the node's producer
  // time set to half of it), reception of its transmit PDOs, NMT start.
  struct Heartbeat {
    uint8_t node;
    uint16_t time;
  };
  std::vector<Heartbeat> heartbeats;
  struct Receive {
    uint8_t node;
    uint8_t num;
  };
  std::vector<Receive> receives;
  std::vector<uint8_t> starts;
  // Once the node has booted: every transmit PDO it has as signals (before the NMT start).
  std::vector<uint8_t> signalNodes;
  std::optional<std::string> edsFile;  // names, types and units; PDO mappings for --signals
  // Without a window: every decoded sample to this file, for `duration` seconds or until
  // SIGINT/SIGTERM.
  std::optional<std::string> signalsCsv;
  std::optional<double> duration;
};

constexpr const char* kUsage =
    "usage: canmonitor [--hardware KIND] [--bitrate BPS] [--extended] [--reset]\n"
    "                  [--heartbeat NODE:MS] [--receive NODE:NUM] [--signals NODE]\n"
    "                  [--start NODE] [--eds FILE] [--signals-csv FILE [--duration S]]\n"
    "  --hardware KIND     auto (default), peak, tovald, virtual1, virtual2, cancardx1-1,\n"
    "                      cancardx1-2, cancardx2-1, cancardx2-2, canpari1-1\n"
    "  --bitrate BPS       10000 .. 1000000 (default 500000)\n"
    "  --extended          29-bit identifiers\n"
    "  --reset             reset the network at start\n"
    "  --heartbeat NODE:MS once NODE booted: supervise its heartbeat (MS) and have it send\n"
    "                      one every MS/2\n"
    "  --receive NODE:NUM  once NODE booted: receive its transmit PDO NUM (1..4)\n"
    "  --signals NODE      once NODE booted: receive all its transmit PDOs as signals\n"
    "                      (mappings from the EDS with --eds, else read from the node)\n"
    "  --start NODE        once NODE booted: NMT start (after the three above)\n"
    "  --eds FILE          the nodes' EDS: names, types and units of the signals\n"
    "  --signals-csv FILE  no window: write every decoded sample to FILE as CSV\n"
    "  --duration S        with --signals-csv: end after S seconds (else at SIGINT/SIGTERM)\n"
    "  -h, --help          this text\n"
    "  --version           the version\n"
    "--heartbeat, --receive, --signals and --start may be repeated; numbers may be decimal or 0x hexadecimal.\n";

// The options, or the text of what is wrong with the arguments (without the program name).
std::variant<Options, std::string> parseOptions(const QStringList& arguments);

}  // namespace can_monitor
