/*
 * Checks the candump log text format. parseCandumpLogLine sorts each line into a frame, a skipped
 * frame, an empty line or a malformed one, with a reason. formatCandumpLogLine writes lines that
 * parse back to the same entry. LogLineSplitter cuts a byte stream into lines capped at
 * kMaxCandumpLogLine, whatever pieces it arrives in. CandumpLogReader joins these over a file: it
 * hands out frames, reports skipped and malformed lines by their 1-based number through a
 * callback, and stops at the first overlong line.
 */
#include "canbus/candump_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/candump_frames.h"

namespace canbus {
namespace {

using std::chrono::microseconds;
using Kind = CandumpLogLine::Kind;

// An entry compares by its microsecond stamp, its interface name and the frame that
// test_kit::frame builds from candump's ID#DATA notation.
CandumpLogEntry entry(int64_t us, const char* interface, const char* frame) {
  return CandumpLogEntry{microseconds(us), interface, test_kit::frame(frame)};
}

struct Accepted {
  const char* line;
  CandumpLogEntry expected;
};

// Fractions of any length are read as microseconds: "1.5" gives 1500000, and "1.123456789" gives
// 1123456, so digits past the sixth are cut off, not rounded. Hex case does not matter: "1a2#aBcD"
// equals "1A2#ABCD". Direction markers and a raw DLC above 8 are dropped.
TEST(CandumpLogTest, ReadsTheLinesOfEveryWriter) {
  const std::vector<Accepted> cases = {
      // canhub --record and CANOPEN32_TRACE: "(%lld.%06lld) CHANNEL FRAME".
      {"(1735270496.916858) sim0 181#D204", entry(1735270496916858, "sim0", "181#D204")},
      {"(12.000001) socketcand://127.0.0.1:29536/sim0 701#05",
       entry(12000001, "socketcand://127.0.0.1:29536/sim0", "701#05")},
      // candump -l: zero-padded seconds, extended ids with 8 digits, remote frames.
      {"(0000000012.500000) can0 12345678#0011", entry(12500000, "can0", "12345678#0011")},
      {"(1.000000) can0 701#R", entry(1000000, "can0", "701#R")},
      {"(1.000000) can0 701#R1", entry(1000000, "can0", "701#R1")},
      {"(1.000000) can0 00000701#R8", entry(1000000, "can0", "00000701#R8")},
      {"(1.000000) can0 080#", entry(1000000, "can0", "080#")},
      // Newer candump: direction markers; interface names padded to one width.
      {"(1.000000) can0 181#01 R", entry(1000000, "can0", "181#01")},
      {"(1.000000)  vcan12 181#01 T", entry(1000000, "vcan12", "181#01")},
      // Raw DLC 9..15 of a classic 8-byte frame: read as DLC 8.
      {"(1.000000) can0 181#1122334455667788_F", entry(1000000, "can0", "181#1122334455667788")},
      {"(1.000000) can0 701#R8_9", entry(1000000, "can0", "701#R8")},
      // Other writers: CRLF, tabs, fewer or more fraction digits, lower-case hex.
      {"(1.5) can0 181#d2\r", entry(1500000, "can0", "181#D2")},
      {"\t(1.123456789)\tcan0\t1a2#aBcD  ", entry(1123456, "can0", "1A2#ABCD")},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.line);
    const CandumpLogLine parsed = parseCandumpLogLine(c.line);
    // The reason is printed only when the line was not read as a frame.
    ASSERT_EQ(parsed.kind, Kind::frame) << parsed.reason;
    EXPECT_EQ(parsed.entry, c.expected);
  }
}

// Seconds are padded to 10 digits and microseconds to 6, so 12000001 us becomes
// "0000000012.000001". Each text parses back to the entry it came from.
TEST(CandumpLogTest, FormatsAsCandumpAndReadsItBack) {
  const std::vector<std::pair<CandumpLogEntry, const char*>> cases = {
      {entry(1735270496916858, "sim0", "181#D204"), "(1735270496.916858) sim0 181#D204"},
      {entry(12000001, "bus-a", "12345678#"), "(0000000012.000001) bus-a 12345678#"},
      {entry(0, "x", "701#R1"), "(0000000000.000000) x 701#R1"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(formatCandumpLogLine(value), text);
    const CandumpLogLine back = parseCandumpLogLine(text);
    ASSERT_EQ(back.kind, Kind::frame);
    EXPECT_EQ(back.entry, value);
  }
}

// "##" marks a CAN FD frame and "###" a CAN XL frame. The 8-digit id 20000004 carries the
// error-frame flag. All are well formed but are skipped, with the reason naming the kind.
TEST(CandumpLogTest, SkipsFramesAClassicBusCannotCarryAndSaysWhy) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"(1.000000) can0 123##1DEADBEEF", "CAN FD"},
      {"(1.000000) can0 12345678##0 R", "CAN FD"},
      {"(1.000000) can0 123###80:00:00000000#11", "CAN XL"},
      {"(1.000000) can0 20000004#0000000000000000", "error frame"},
  };
  for (const auto& [line, why] : cases) {
    SCOPED_TRACE(line);
    const CandumpLogLine parsed = parseCandumpLogLine(line);
    EXPECT_EQ(parsed.kind, Kind::skipped);
    EXPECT_NE(parsed.reason.find(why), std::string::npos) << parsed.reason;
  }
  // Empty and blank-only lines are a kind of their own, and the reader passes over them without a
  // report.
  EXPECT_EQ(parseCandumpLogLine("").kind, Kind::empty);
  EXPECT_EQ(parseCandumpLogLine(" \t\r").kind, Kind::empty);
}

// A stamp needs seconds, a fraction of 1 to 9 digits and a blank after it. An id has 3 or 8 hex
// digits and data has whole bytes, at most 8. Only R or T may follow, and a raw DLC must be above
// 8 and only on 8 data bytes.
TEST(CandumpLogTest, RejectsMalformedLines) {
  const std::vector<const char*> cases = {
      "181#D204",                                 // no time stamp
      "1735270496.916858 can0 181#D204",          // no parentheses
      "(1735270496) can0 181#D204",               // no fraction
      "(.5) can0 181#00",                         // no seconds
      "(1.) can0 181#00",                         // empty fraction
      "(1.1234567890) can0 181#00",               // ten fraction digits
      "(1000000000000.000000) can0 181#00",       // past the largest stamp
      "(-1.000000) can0 181#00",                  // negative
      "(1.0x0000) can0 181#00",                   // not a number
      "(1.000000)can0 181#00",                    // no blank after the stamp
      "(1.000000)",                               // nothing after the stamp
      "(1.000000) can0",                          // no frame
      "(1.000000) can0 181#0",                    // half a byte
      "(1.000000) can0 1810#00",                  // four id digits
      "(1.000000) can0 181#001122334455667788",   // nine bytes
      "(1.000000) can0 181#00 X",                 // unknown marker
      "(1.000000) can0 181#00 R R",               // text after the marker
      "(1.000000) can0 181#0011_F",               // raw DLC on fewer than 8 bytes
      "(1.000000) can0 181#1122334455667788_8",   // raw DLC that is not above 8
      "(1.000000) can0 00000000000000000181#00",  // an id of 20 digits
  };
  for (const char* line : cases) {
    SCOPED_TRACE(line);
    const CandumpLogLine parsed = parseCandumpLogLine(line);
    EXPECT_EQ(parsed.kind, Kind::malformed);
    EXPECT_FALSE(parsed.reason.empty());
  }
}

// Lines cut out of a stream fed in pieces of every size come out the same.
TEST(LogLineSplitterTest, LinesDoNotDependOnHowTheStreamIsCut) {
  const std::string longLine(kMaxCandumpLogLine + 10, 'x');
  // The stream ends on an overlong line with no '\n'. "bb\r" keeps its '\r', since only the parser
  // drops it.
  const std::string stream = "a\n\nbb\r\n" + longLine + "\nc\n" + longLine + "d";
  using Line = std::pair<std::string, bool>;
  // An overlong line comes out cut to kMaxCandumpLogLine bytes and marked tooLong, and the rest of
  // it up to '\n' is dropped. The last one, which has no '\n', comes from finish.
  const std::vector<Line> expected = {
      {"a", false},    {"", false},
      {"bb\r", false}, {longLine.substr(0, kMaxCandumpLogLine), true},
      {"c", false},    {longLine.substr(0, kMaxCandumpLogLine), true}};
  // Pieces of 1 and 7 bytes cut everywhere, 4096 and 5000 cut near the cap, and the whole stream
  // at once does not cut at all; each must give the same lines.
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{5000}, stream.size()}) {
    SCOPED_TRACE(piece);
    LogLineSplitter splitter;
    std::vector<Line> lines;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      splitter.feed(std::string_view(stream).substr(at, piece));
      // Drains every finished line after each feed, as a reader of a stream would.
      while (std::optional<LogLineSplitter::Line> line = splitter.next())
        lines.emplace_back(line->text, line->tooLong);
    }
    // finish hands out the unterminated rest, if any, and then nothing.
    while (std::optional<LogLineSplitter::Line> line = splitter.finish())
      lines.emplace_back(line->text, line->tooLong);
    EXPECT_EQ(lines, expected);
  }
  LogLineSplitter last;
  last.feed("(1.000000) can0 181#01");  // a last line without '\n'
  EXPECT_FALSE(last.next().has_value());
  const std::optional<LogLineSplitter::Line> line = last.finish();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->text, "(1.000000) can0 181#01");
  // A second finish gives nothing, so the last line is handed out only once.
  EXPECT_FALSE(last.finish().has_value());
}

// mkstemp creates a uniquely named file. The content is written through its path, the descriptor
// is closed, and the file is removed on destruction.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/candump_log_testXXXXXX";
    const int fd = ::mkstemp(name);
    path_ = name;
    // Binary mode writes "\n" and a missing final '\n' exactly as given.
    std::ofstream(path_, std::ios::binary) << content;
    ::close(fd);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(CandumpLogReaderTest, HandsOutTheFramesAndNamesTheLinesItSkips) {
  const TempFile file(
      "(1.000000) can0 181#01\n"
      "\n"
      "garbage\n"
      "(1.100000) can0 123##1DEADBEEF\n"
      "(1.200000) can1 00000701#R\n"
      "(1.300000) can0 182#02");  // no '\n' at the end
  std::vector<std::pair<std::size_t, std::string>> problems;
  // open returns the reader or an error text. The callback gets the line number and what was wrong
  // with that line.
  auto opened = CandumpLogReader::open(file.path(), [&](std::size_t line, const std::string& what) {
    problems.emplace_back(line, what);
  });
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CandumpLogReader>>(opened));
  CandumpLogReader& reader = *std::get<std::unique_ptr<CandumpLogReader>>(opened);
  std::vector<CandumpLogEntry> entries;
  while (std::optional<CandumpLogEntry> e = reader.next()) entries.push_back(*e);
  EXPECT_EQ(entries, (std::vector<CandumpLogEntry>{entry(1000000, "can0", "181#01"),
                                                   entry(1200000, "can1", "00000701#R"),
                                                   entry(1300000, "can0", "182#02")}));
  std::vector<std::size_t> lines;
  for (const auto& [line, what] : problems) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::size_t>{3, 4}));
  ASSERT_EQ(problems.size(), 2U);
  EXPECT_NE(problems[1].second.find("CAN FD"), std::string::npos);
}

// An overlong line means the file is no log (or has no end, /dev/zero): it is named and the
// reading ends there, whether a '\n' ever comes or not.
TEST(CandumpLogReaderTest, AnOverlongLineIsNamedAndEndsTheFile) {
  const std::string overlong(kMaxCandumpLogLine + 1, 'y');
  for (const std::string& rest : {overlong + "\n(1.300000) can0 182#02\n", overlong}) {
    const TempFile file("(1.000000) can0 181#01\n\n" + rest);
    std::vector<std::pair<std::size_t, std::string>> problems;
    auto opened = CandumpLogReader::open(
        file.path(), [&](std::size_t line, const std::string& what) {
          problems.emplace_back(line, what);
        });
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CandumpLogReader>>(opened));
    CandumpLogReader& reader = *std::get<std::unique_ptr<CandumpLogReader>>(opened);
    EXPECT_EQ(reader.next(), entry(1000000, "can0", "181#01"));
    // Once reading has ended, next keeps returning nothing and the problem is reported only once.
    EXPECT_EQ(reader.next(), std::nullopt);
    EXPECT_EQ(reader.next(), std::nullopt);
    EXPECT_EQ(problems, (std::vector<std::pair<std::size_t, std::string>>{
                            {3, "line longer than 4096 bytes: not a candump log, read no further"}}));
  }
}

TEST(CandumpLogReaderTest, AFileThatCannotBeReadIsAnErrorAtOpen) {
  // A missing file and a directory both fail at open, and the error begins with "cannot read
  // <path>: ".
  for (const char* path : {"/nonexistent/trace.log", "/tmp"}) {
    SCOPED_TRACE(path);
    // No callback is given, since open is expected to fail before any line is read.
    auto opened = CandumpLogReader::open(path, nullptr);
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    EXPECT_EQ(std::get<std::string>(opened).rfind(std::string("cannot read ") + path + ": ", 0), 0U)
        << std::get<std::string>(opened);
  }
}

}  // namespace
}  // namespace canbus
