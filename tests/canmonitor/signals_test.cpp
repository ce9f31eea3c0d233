// The monitor's signals without a window: PDO layouts from a node's mapping and from the
// module's EDS, decoding, the histories' statistics and settling, and the CSV rows.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "cia301/objects.h"
#include "pdo_signals.h"
#include "rq730sim/module_data_sheet.h"
#include "rq730sim/simulator.h"
#include "signal_history.h"
#include "signals_csv.h"

namespace can_monitor {
namespace {

// The EDS is generated from a simulator built with default options.
eds::DataSheet moduleEds() {
  const rq730sim::Simulator module{rq730sim::Options{}};
  return rq730sim::moduleDataSheet(module, "rq730.eds");
}

// An error is recorded as a failure without stopping the test; the empty layout returned then lets
// the following size assertions end it.
PdoLayout layoutOrFail(std::variant<PdoLayout, std::string> made) {
  if (auto* error = std::get_if<std::string>(&made)) ADD_FAILURE() << *error;
  return std::holds_alternative<PdoLayout>(made) ? std::get<PdoLayout>(made) : PdoLayout{};
}

// For node 5, transmit PDO 1 maps two signals, 0x2100 as a 2-byte signed integer and then 0x2200,
// 4 bytes in all.
TEST(PdoSignals, TheModulesDefaultMappingsFromItsEds) {
  const eds::DataSheet sheet = moduleEds();
  auto first = layoutFromEds(sheet, 5, 1);
  ASSERT_TRUE(std::holds_alternative<std::optional<PdoLayout>>(first));
  const std::optional<PdoLayout> weights = std::get<std::optional<PdoLayout>>(first);
  ASSERT_TRUE(weights);
  ASSERT_EQ(weights->signals.size(), 2u);
  EXPECT_EQ(weights->signals[0].index, 0x2100);
  EXPECT_EQ(weights->signals[0].bytes, 2);
  EXPECT_EQ(weights->signals[0].kind, ValueKind::signedInteger);
  EXPECT_EQ(weights->signals[1].index, 0x2200);
  EXPECT_EQ(weights->length(), 4u);

  // PDO 3's one signal carries the node and PDO numbers it was made for and its name, type and
  // unit from the EDS.
  const auto third = std::get<std::optional<PdoLayout>>(layoutFromEds(sheet, 5, 3));
  ASSERT_TRUE(third);
  ASSERT_EQ(third->signals.size(), 1u);
  const Signal& net = third->signals[0];
  EXPECT_EQ(net.node, 5);
  EXPECT_EQ(net.pdo, 3);
  EXPECT_EQ(net.index, 0x3004);
  EXPECT_EQ(net.name, "Unrounded net weight");
  EXPECT_EQ(net.type, "REAL32");
  EXPECT_EQ(net.unit, "kg");
  EXPECT_EQ(net.kind, ValueKind::real32);

  // The fourth maps nothing; a number beyond 4 is no transmit PDO.
  EXPECT_FALSE(std::get<std::optional<PdoLayout>>(layoutFromEds(sheet, 5, 4)));
  // Both cases give an empty optional rather than an error string; std::get would throw if a
  // string came back.
  EXPECT_FALSE(std::get<std::optional<PdoLayout>>(layoutFromEds(sheet, 5, 5)));
}

TEST(PdoSignals, AMappingReadFromTheNodeDecodesEachWidthAndSubIndex) {
  const eds::DataSheet sheet = moduleEds();
  // The serial number (sub-index 4, 4 bytes), the zero indication (1 byte), the legal weight
  // (2 bytes, signed).
  const std::array<uint32_t, 3> entries = {cia301::pdoMappingEntry(0x1018, 4, 32),
                                           cia301::pdoMappingEntry(0x2101, 0, 8),
                                           cia301::pdoMappingEntry(0x2100, 0, 16)};
  // The length is 4 + 1 + 2 = 7 bytes.
  const PdoLayout layout = layoutOrFail(layoutFromMapping(1, 2, entries, &sheet));
  ASSERT_EQ(layout.signals.size(), 3u);
  EXPECT_EQ(layout.signals[0].subIndex, 4);
  EXPECT_EQ(layout.signals[0].name, "Serial number");
  EXPECT_EQ(layout.signals[0].type, "UNSIGNED32");
  EXPECT_EQ(layout.length(), 7u);
  // Little endian: 79 14 5A 04 is 0x045A1479 = 73012345, 01 is 1, and FE FF is 0xFFFE, which as a
  // signed 16-bit value is -2. The eighth byte is beyond the layout and is ignored.
  const std::array<uint8_t, 8> data = {0x79, 0x14, 0x5A, 0x04, 0x01, 0xFE, 0xFF, 0xAA};
  const auto values = decode(layout, data);
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (std::vector<double>{73012345, 1, -2}));
  // One byte short: no values.
  EXPECT_FALSE(decode(layout, std::span(data).first(6)));

  // Without an EDS: the address, unsigned of the mapped width.
  const PdoLayout bare = layoutOrFail(layoutFromMapping(1, 2, entries, nullptr));
  EXPECT_EQ(bare.signals[2].name, "0x2100sub0");
  EXPECT_EQ(bare.signals[2].type, "UNSIGNED16");
  EXPECT_EQ(bare.signals[2].unit, "");
  // Without an EDS the same two bytes read unsigned: 0xFFFE = 65534.
  EXPECT_EQ(decode(bare, data)->at(2), 0xFFFE);
}

TEST(PdoSignals, Real32AndBooleanValues) {
  const eds::DataSheet sheet = moduleEds();
  const std::array<uint32_t, 1> net = {cia301::pdoMappingEntry(0x3004, 0, 32)};
  const PdoLayout layout = layoutOrFail(layoutFromMapping(1, 3, net, &sheet));
  const float weight = -1234.5f;
  std::array<uint8_t, 4> data{};
  std::memcpy(data.data(), &weight, 4);  // the host is little endian like the bus
  // -1234.5 is exact in a float, so the decoded double compares equal.
  EXPECT_EQ(decode(layout, data)->at(0), -1234.5);
}

// 12 bits is not a whole number of bytes; 32 + 32 + 8 bits are 9 bytes, more than a PDO's 8; nine
// entries are refused even when each has 0 bits.
TEST(PdoSignals, MappingsThatCannotBeDecodedAreRefusedWithTheReason) {
  const std::array<uint32_t, 1> oddBits = {cia301::pdoMappingEntry(0x2000, 1, 12)};
  const auto odd = layoutFromMapping(1, 1, oddBits, nullptr);
  ASSERT_TRUE(std::holds_alternative<std::string>(odd));
  EXPECT_NE(std::get<std::string>(odd).find("0x2000sub1 has 12 bits"), std::string::npos);
  const std::array<uint32_t, 3> tooLong = {cia301::pdoMappingEntry(0x2000, 1, 32),
                                           cia301::pdoMappingEntry(0x2000, 2, 32),
                                           cia301::pdoMappingEntry(0x2000, 3, 8)};
  const auto longer = layoutFromMapping(1, 1, tooLong, nullptr);
  ASSERT_TRUE(std::holds_alternative<std::string>(longer));
  EXPECT_NE(std::get<std::string>(longer).find("9 bytes"), std::string::npos);
  const std::vector<uint32_t> nine(9, cia301::pdoMappingEntry(0x2000, 1, 0));
  EXPECT_TRUE(std::holds_alternative<std::string>(layoutFromMapping(1, 1, nine, nullptr)));
}

// 601 samples from 0 to 60 s. The 301 even samples are +1 and the 300 odd ones -1, so they add
// only about 0.002 to the mean of 101.5. The minimum is i = 1 at 0.1 s: 100 + 0.005 - 1 = 99.005.
// The maximum is i = 600: 100 + 3 + 1 = 104.
TEST(SignalHistory, StatisticsOverTheWindow) {
  SignalHistory history;
  // Ten samples a second for a minute: 100 kg drifting 3 kg per minute, +-1 kg alternating.
  for (int i = 0; i <= 600; ++i) {
    const double seconds = i / 10.0;
    history.add({seconds, 100 + 3 * seconds / 60 + (i % 2 == 0 ? 1 : -1)});
  }
  const auto all = history.statistics(60);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->count, 601u);
  EXPECT_NEAR(all->mean, 101.5, 0.01);
  // The alternation adds 1 to the variance, the 3 kg of drift 3 * 3 / 12 (a uniform ramp).
  EXPECT_NEAR(all->standardDeviation, std::sqrt(1 + 3.0 * 3.0 / 12), 0.01);
  EXPECT_NEAR(all->minimum, 99.005, 0.001);
  EXPECT_NEAR(all->maximum, 104, 1e-9);
  EXPECT_NEAR(all->driftPerMinute, 3, 0.01);
  // The last ten seconds only: 101 samples from 50 s on.
  const auto recent = history.statistics(10);
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->count, 101u);
  EXPECT_NEAR(recent->mean, 100 + 3 * 55.0 / 60, 0.02);
  // The window of the last 10 seconds starts with the sample at exactly 50 s (i = 500), which
  // counts toward the 101.
  EXPECT_EQ(history.window(10).front().seconds, 50);
  EXPECT_FALSE(SignalHistory().statistics(60));
}

// With a capacity of 100, the 1000 adds keep only values 900 to 999. They rise by 1 every 0.01 s,
// which is 100/s or 6000 per minute.
TEST(SignalHistory, TheRingKeepsItsCapacityAndTheNewestSamples) {
  SignalHistory history(100);
  for (int i = 0; i < 1000; ++i) history.add({i * 0.01, static_cast<double>(i)});
  EXPECT_EQ(history.size(), 100u);
  const std::vector<Sample> kept = history.window(1e9);
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.front().value, 900);
  EXPECT_EQ(kept.back().value, 999);
  const auto stats = history.statistics(1e9);
  EXPECT_EQ(stats->minimum, 900);
  EXPECT_NEAR(stats->driftPerMinute, 6000, 1e-6);  // one per 10 ms
}

// The first second, 0 to 1.00 s, holds values from 10 to 10.25, a scatter of 0.25: below 0.5 but
// not strictly below 0.25. The step to 11 widens it to 1 until the sample at 1.00 s (i = 50, value
// 10) leaves the last second. That happens only when the sample at 2.02 s arrives.
TEST(SignalHistory, SettledWhenTheLastSecondScattersLessThanTheLimit) {
  SignalHistory history;
  EXPECT_FALSE(history.settled(0.5)) << "no samples";
  history.add({0, 10});
  EXPECT_FALSE(history.settled(0.5)) << "one sample says nothing";
  for (int i = 1; i <= 50; ++i) history.add({i * 0.02, 10 + (i % 2) * 0.25});
  EXPECT_TRUE(history.settled(0.5));
  EXPECT_FALSE(history.settled(0.25)) << "a scatter of 0.25 is not below 0.25";
  history.add({1.02, 11});  // a step
  EXPECT_FALSE(history.settled(0.5));
  for (int i = 1; i <= 49; ++i) history.add({1.02 + i * 0.02, 11});
  EXPECT_FALSE(history.settled(0.5))
      << "the sample at 1.00 s, before the step, is in the last second";
  history.add({2.02, 11});
  EXPECT_TRUE(history.settled(0.5));
}

TEST(SignalsCsv, HeaderAndRows) {
  std::ostringstream out;
  SignalsCsv csv(out);
  Signal weight;
  weight.node = 1;
  weight.name = "Unrounded net weight";
  weight.kind = ValueKind::real32;
  Signal odd;
  odd.node = 12;
  odd.name = "a \"quoted\", name";
  using namespace std::chrono;
  // Times are written in UTC, ISO 8601 with milliseconds: 123 ms plus 900 ms gives :02.023. A
  // float 0.1 prints as 0.1 and 100 without decimals. A name holding quotes or a comma is quoted
  // with its quotes doubled. 4294967295 prints in full.
  const system_clock::time_point at{seconds(1765650001) + milliseconds(123)};
  csv.row(at, weight, 1234.5);
  csv.row(at + milliseconds(900), weight, static_cast<float>(0.1));
  csv.row(at, weight, 100);
  csv.row(at, odd, 4294967295.0);
  EXPECT_EQ(out.str(),
            "time,node,name,value\n"
            "2025-12-13T18:20:01.123Z,1,Unrounded net weight,1234.5\n"
            "2025-12-13T18:20:02.023Z,1,Unrounded net weight,0.1\n"
            "2025-12-13T18:20:01.123Z,1,Unrounded net weight,100\n"
            "2025-12-13T18:20:01.123Z,12,\"a \"\"quoted\"\", name\",4294967295\n");
}

// Names come from an EDS, which anyone may hand the operator: a spreadsheet must not run one as
// a formula, and a terminal must not take its control bytes; values stay plain numbers.
TEST(SignalsCsv, NamesAreTextToASpreadsheetValuesStayNumbers) {
  struct Case {
    std::string name;
    std::string cell;
  };
  // Names starting with =, +, - or @ are quoted and given a leading apostrophe. Tab, CR, ESC and
  // LF become \xNN, and a tab or CR at the start then leaves a backslash first, with no
  // apostrophe. A literal backslash is doubled, so the text "\x1b" stays distinct from an escaped
  // ESC. A dash inside a name is left alone.
  const std::vector<Case> cases = {
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"+1+2", "\"'+1+2\""},
      {"-12.5", "\"'-12.5\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\t=1+2", "\\x09=1+2"},
      {"\r=1", "\\x0d=1"},
      {"weight\x1b[2J\n", "weight\\x1b[2J\\x0a"},
      {"weight\\x1b", "weight\\\\x1b"},  // the text, not an escaped ESC
      {"net weight - tare", "net weight - tare"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    SignalsCsv csv(out);
    Signal real;
    real.node = 1;
    real.name = c.name;
    real.kind = ValueKind::real32;
    Signal integer = real;
    integer.kind = ValueKind::signedInteger;
    const std::chrono::system_clock::time_point at{std::chrono::seconds(1765650001)};
    // The values -12.5 and -12 begin with '-' yet get no apostrophe, since only names are treated
    // as text.
    csv.row(at, real, -12.5);
    csv.row(at, integer, -12);
    EXPECT_EQ(out.str(),
              "time,node,name,value\n"
              "2025-12-13T18:20:01.000Z,1," +
                  c.cell +
                  ",-12.5\n"
                  "2025-12-13T18:20:01.000Z,1," +
                  c.cell + ",-12\n");
  }
}

}  // namespace
}  // namespace can_monitor
