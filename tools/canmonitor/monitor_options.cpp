/*
 * Parses canmonitor's command line into Options one argument at a time, and holds the tables of
 * interface kinds and bit rates that both the parser and the window's combo boxes use. An option
 * may come as "--name=value" or as "--name value", and every number passes through number(), which
 * checks a closed range. The first problem found ends the parsing and returns its text. Options
 * that are not given keep the defaults of Options.
 */
#include "monitor_options.h"

#include "cia301/bit_rates.h"
#include "cia301/cob_id.h"

namespace can_monitor {
namespace {

// Eleven days: more than any unattended recording needs, and far within a timer's range.
constexpr double kMaxDurationSeconds = 1e6;

// Base 0 follows the C convention: "0x7F" and "127" both give 127, and a leading 0 means octal.
// Text that is no number, or a value outside low..high, gives nothing.
std::optional<uint32_t> number(const QString& text, uint32_t low, uint32_t high) {
  bool ok = false;
  const qulonglong value = text.trimmed().toULongLong(&ok, 0);
  if (!ok || value < low || value > high) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// "A:B" with A in 1..127 and B in low..high.
std::optional<std::pair<uint8_t, uint32_t>> nodeAndValue(const QString& text, uint32_t low,
                                                         uint32_t high) {
  // Anything other than exactly one colon, such as "5" or "5:1:2", is refused.
  const QStringList parts = text.split(':');
  if (parts.size() != 2) return std::nullopt;
  const auto node = number(parts[0], cia301::kFirstNodeId, cia301::kLastNodeId);
  const auto value = number(parts[1], low, high);
  if (!node || !value) return std::nullopt;
  return std::pair{static_cast<uint8_t>(*node), *value};
}

}  // namespace

const std::vector<HardwareKind>& hardwareKinds() {
  static const std::vector<HardwareKind> kinds = {
      {haAutoSearch, "auto", "Auto search"},
      {haPeak_CAN_USB, "peak", "PEAK PCAN-USB"},
      {haTovald_CAN_USB, "tovald", "TOVALD CAN-USB"},
      {haVector_virtual_channel1, "virtual1", "VECTOR virtual channel 1"},
      {haVector_virtual_channel2, "virtual2", "VECTOR virtual channel 2"},
      {haVector_CANcardX1_channel1, "cancardx1-1", "VECTOR CANcardX 1 channel 1"},
      {haVector_CANcardX1_channel2, "cancardx1-2", "VECTOR CANcardX 1 channel 2"},
      {haVector_CANcardX2_channel1, "cancardx2-1", "VECTOR CANcardX 2 channel 1"},
      {haVector_CANcardX2_channel2, "cancardx2-2", "VECTOR CANcardX 2 channel 2"},
      {haVector_CANPari1_channel1, "canpari1-1", "VECTOR CANpari 1 channel 1"}};
  return kinds;
}

const std::vector<std::pair<TCANopenBitrate, uint32_t>>& bitrates() {
  // The master's rates that CiA 301 lists: the link helper sets no other (100 kbit/s is the
  // master's only one beyond them; 800 kbit/s it cannot ask for).
  static const std::vector<std::pair<TCANopenBitrate, uint32_t>> rates = [] {
    const std::pair<TCANopenBitrate, uint32_t> master[] = {
        {br10kBit, 10000},   {br20kBit, 20000},   {br50kBit, 50000},   {br100kBit, 100000},
        {br125kBit, 125000}, {br250kBit, 250000}, {br500kBit, 500000}, {br1000kBit, 1000000}};
    std::vector<std::pair<TCANopenBitrate, uint32_t>> offered;
    for (const auto& rate : master) {
      // Only the rates cia301 accepts are kept, in the order of the master list.
      if (cia301::isBitRate(rate.second)) offered.push_back(rate);
    }
    return offered;
  }();
  return rates;
}

std::variant<Options, std::string> parseOptions(const QStringList& arguments) {
  Options options;
  for (int k = 0; k < arguments.size(); ++k) {
    QString name = arguments[k];
    QString value;
    bool hasValue = false;
    // Only arguments that start with "--" are split at their first "=": "--bitrate=250000" gives
    // the name "--bitrate" and the value "250000". The value after "=" may be empty.
    if (const qsizetype equals = name.indexOf('='); name.startsWith("--") && equals > 0) {
      value = name.mid(equals + 1);
      name = name.left(equals);
      hasValue = true;
    }
    // Uses the value from the "=" form, or else takes the next argument and moves k past it. At
    // the end of the list there is no value.
    const auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (k + 1 >= arguments.size()) return false;
      value = arguments[++k];
      return true;
    };
    const std::string shown = name.toStdString();
    if (name == "--extended" || name == "--reset") {
      // A flag written with "=" is refused, even when the value after it is empty.
      if (hasValue) return shown + " takes no value";
      (name == "--reset" ? options.reset : options.extendedId) = true;
      continue;
    }
    if (name != "--hardware" && name != "--bitrate" && name != "--heartbeat" &&
        name != "--receive" && name != "--start" && name != "--signals" && name != "--eds" &&
        name != "--signals-csv" && name != "--duration") {
      // The whole argument is quoted, including any "=value".
      return "unknown argument '" + arguments[k].toStdString() + "'";
    }
    if (!takeValue()) return shown + " needs a value";
    const std::string given = value.toStdString();
    if (name == "--hardware") {
      bool found = false;
      // The loop has no break; because the option names in the table differ, at most one kind
      // matches.
      for (const HardwareKind& kind : hardwareKinds()) {
        if (value == kind.option) {
          options.hardware = kind.hardware;
          found = true;
        }
      }
      if (!found) return "unknown interface kind '" + given + "'";
    } else if (name == "--bitrate") {
      // Text that is not a number leaves bps empty, and then no rate matches. Both cases end in
      // the same message, and only the rates left in bitrates() are accepted.
      const auto bps = number(value, 1, UINT32_MAX);
      bool found = false;
      for (const auto& [rate, perSecond] : bitrates()) {
        if (bps && *bps == perSecond) {
          options.bitrate = rate;
          found = true;
        }
      }
      if (!found) return "unsupported bit rate '" + given + "'";
    } else if (name == "--heartbeat") {
      const auto parsed = nodeAndValue(value, 1, 65535);
      if (!parsed)
        return "--heartbeat needs NODE:MS (node 1..127, 1..65535 ms), not '" + given + "'";
      // The range 1..65535 makes the cast to uint16_t lossless.
      options.heartbeats.push_back({parsed->first, static_cast<uint16_t>(parsed->second)});
    } else if (name == "--receive") {
      const auto parsed = nodeAndValue(value, 1, 4);
      if (!parsed) return "--receive needs NODE:NUM (node 1..127, PDO 1..4), not '" + given + "'";
      options.receives.push_back({parsed->first, static_cast<uint8_t>(parsed->second)});
    } else if (name == "--eds" || name == "--signals-csv") {
      // An empty name, as in "--eds=", is refused. Repeating the option replaces the earlier file.
      if (value.isEmpty()) return shown + " needs a file name";
      (name == "--eds" ? options.edsFile : options.signalsCsv) = value.toStdString();
    } else if (name == "--duration") {
      bool ok = false;
      const double seconds = value.trimmed().toDouble(&ok);
      // !(seconds > 0) also refuses a NaN result, because every comparison with NaN fails. For
      // example, "0" is refused and "3600" is kept.
      if (!ok || !(seconds > 0) || seconds > kMaxDurationSeconds) {
        return "--duration needs seconds, more than 0 and at most 1e6, not '" + given + "'";
      }
      options.duration = seconds;
    } else {
      // The names left here are --start and --signals; each takes one node id.
      const auto node = number(value, cia301::kFirstNodeId, cia301::kLastNodeId);
      if (!node) return shown + " needs a node 1..127, not '" + given + "'";
      (name == "--start" ? options.starts : options.signalNodes)
          .push_back(static_cast<uint8_t>(*node));
    }
  }
  // This is checked after the loop, so the order of --duration and --signals-csv does not matter.
  if (options.duration && !options.signalsCsv) return "--duration needs --signals-csv";
  return options;
}

}  // namespace can_monitor
