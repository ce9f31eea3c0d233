/*
 * Answers the command line before any window exists. Qt's options are taken out first, then each
 * remaining argument is checked in turn, and the first --help, -h or --version ends the program
 * with 0.
 */
#include "CommandLine.h"

#include <cstdio>
#include <string>
#include <vector>

#include "qt_options.h"

namespace {

// The same usage text goes to standard output for --help and after the error on standard error.
constexpr const char* kHelp =
    "usage: RQ730Calib [--help | --version] [Qt options, e.g. -platform offscreen]\n"
    "  Shows the weight of one RQ 730 weighing module on a CANopen bus in large digits,\n"
    "  copies it to the clipboard, feeds the legal-for-trade display, sends every weight to\n"
    "  the chosen serial port as a telegram, and zeroes the module on request.\n"
    "  It tries the CAN interfaces of hardware codes 9 and then 8 at 500 kbit/s and waits for\n"
    "  exactly one module to boot.\n"
    "environment:\n"
    "  CANOPEN32_CHANNELS=CODE=URL[,...]  maps hardware codes to channels, e.g.\n"
    "                                     9=socketcand://127.0.0.1:29536/sim0 or 8=socketcan://can0\n"
    "  CANOPEN32_SDO_TIMEOUT_MS=N         SDO time-out per protocol step (default 1000)\n"
    "  CANOPEN32_TRACE=FILE               log every CAN frame in candump log format\n"
    "  QT_QPA_PLATFORM=offscreen          run without a display; on a Wayland session the\n"
    "                                     program runs on X11 (XWayland) unless this or\n"
    "                                     -platform chooses, so that it can place the legal\n"
    "                                     display below its window\n";

}  // namespace

std::optional<int> AnswerCommandLine(int argc, const char* const argv[]) {
  const std::vector<std::string> arguments = qt_options::withoutQtOptions(argc, argv);
  // Arguments are checked in order, so "--version --help" prints only the version, and "foo
  // --help" prints help and ignores "foo".
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (argument == "--version") {
      std::printf("RQ730Calib %s\n", RQ_VERSION);
      return 0;
    }
  }
  // Only the first unknown argument is named: "foo bar" reports 'foo'.
  if (!arguments.empty()) {
    std::fprintf(stderr, "RQ730Calib: unknown argument '%s'\n%s", arguments.front().c_str(),
                 kHelp);
    return 2;
  }
  return std::nullopt;
}
