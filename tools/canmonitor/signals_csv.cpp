#include "signals_csv.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace can_monitor {
namespace {

std::string timeText(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
  const std::time_t secondsSinceEpoch =
      static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm utc{};
  gmtime_r(&secondsSinceEpoch, &utc);
  char text[96];
  const auto millis = static_cast<int>(ms - static_cast<long long>(secondsSinceEpoch) * 1000);
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

// A text cell (a name from the EDS: outside input) as a spreadsheet takes it safely, then as
// CSV (RFC 4180) wants it. Control bytes (ESC, line breaks, tab) are written as \xHH, so that
// neither a terminal showing the file nor a reader splitting lines meets them, and a backslash
// as \\, so that a name holding the text "\x1b" is not taken for an escaped ESC. A cell that a
// spreadsheet would take for a formula (= + - @ first) gets a leading quote, the mark for text,
// and is quoted; so is a cell with a comma or a quote, its quotes doubled.
std::string field(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string cell;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      cell += "\\x";
      cell += kHex[byte >> 4];
      cell += kHex[byte & 0xf];
    } else if (c == '\\') {
      cell += "\\\\";
    } else {
      cell += c;
    }
  }
  const bool formula =
      !cell.empty() && std::string_view("=+-@").find(cell.front()) != std::string_view::npos;
  if (formula) cell.insert(0, 1, '\'');
  if (!formula && cell.find_first_of(",\"") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (const char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

SignalsCsv::SignalsCsv(std::ostream& out) : out_(out) { out_ << "time,node,name,value\n"; }

void SignalsCsv::row(std::chrono::system_clock::time_point at, const Signal& signal, double value) {
  out_ << timeText(at) << ',' << unsigned{signal.node} << ',' << field(signal.name) << ','
       << valueText(signal, value) << '\n';
}

}  // namespace can_monitor
