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

// A field as CSV (RFC 4180) wants it: quoted, with its quotes doubled, when it holds a comma,
// a quote or a line break.
std::string field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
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
