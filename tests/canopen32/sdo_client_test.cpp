// The SDO client as request → frames → replies → completion scripts on a fake clock.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "drivers/canopen.h"
#include "engine_harness.h"
#include "error_catalogue.h"
#include "error_text.h"

namespace canopen32 {
namespace {

using harness::Harness;

// One upload scenario for the harness. In script, "> " is a frame the client must send, "< " is
// the node's reply, "! " is a completion with node and hex code (3300 on success) and "+n"
// advances the fake clock by n ms. Requests use id 0x600 + node and replies 0x580 + node.
struct UploadCase {
  const char* name;
  uint16_t index;
  uint8_t subindex;
  uint16_t datatype;
  std::vector<std::string> script;
  // Bytes expected in the 8-byte area around the variable (at offset 2) afterwards; the area
  // starts out as 0xAA everywhere.
  std::array<uint8_t, 8> area;
};

// Test listings name the case instead of dumping its bytes.
void PrintTo(const UploadCase& c, std::ostream* out) { *out << c.name; }

constexpr uint8_t A = 0xAA;

// Segment replies hold the toggle in bit 4, the unused-byte count n in bits 1 to 3 and the last
// flag in bit 0. 0x07 is toggle 0, n = 3, last: 4 bytes. 0x0E is empty but announces more, which
// ends with abort 0x05040001 and 3304. 0x1F is empty and last, and still ends the upload. 0x17
// brings toggle 1 where 0 is due, giving abort 0x05030000 and 3305.
class SdoUpload : public testing::TestWithParam<UploadCase> {};

// The variable sits at offset 2 of an area filled with A, so guard bytes on both sides catch any
// write beyond the type's width. Every failing case expects all eight bytes still A, so a failed
// upload writes nothing.
TEST_P(SdoUpload, WritesOnlyTheTypesWidthAndCompletesOnce) {
  const UploadCase& c = GetParam();
  Harness h;
  std::array<uint8_t, 8> area;
  area.fill(A);
  ASSERT_EQ(h.driver.sdo(h.now(), 5, c.index, c.subindex, KCO_SDO_UPLOAD, c.datatype, &area[2]),
            KCO_SDO_ACCEPTED);
  // A step times out at exactly 1000 ms after its request (+999, then +1 sends abort 0x05040000).
  // A late reply then brings no second completion. The timer restarts with each segment request,
  // so 900 + 900 + 99 ms pass quietly.
  h.run(c.script);
  EXPECT_EQ(area, c.area);
}

// Tracing 4318100415CD5B07: 0x43 is expedited with size and n = 0, so 4 bytes; index 0x1018,
// sub-index 4; 15 CD 5B 07 land at area[2..5]. 0x4F (n = 3) gives 1 byte and 0x4B gives 2. 0x42
// has no size, so the width is taken and 11 22 are ignored. An expedited mismatch sends no abort;
// a segmented one sends 0x06070010.
INSTANTIATE_TEST_SUITE_P(
    Cases, SdoUpload,
    testing::Values(
        UploadCase{"ExpeditedU32",
                   0x1018,
                   4,
                   KCO_TYPE_U32,
                   {"> 605#4018100400000000", "< 585#4318100415CD5B07", "! upload 5 3300"},
                   {A, A, 0x15, 0xCD, 0x5B, 0x07, A, A}},
        UploadCase{"ExpeditedU8",
                   0x3104,
                   0,
                   KCO_TYPE_U8,
                   {"> 605#4004310000000000", "< 585#4F04310001000000", "! upload 5 3300"},
                   {A, A, 0x01, A, A, A, A, A}},
        UploadCase{"ExpeditedU16",
                   0x3106,
                   0,
                   KCO_TYPE_U16,
                   {"> 605#4006310000000000", "< 585#4B063100B80B0000", "! upload 5 3300"},
                   {A, A, 0xB8, 0x0B, A, A, A, A}},
        UploadCase{"ExpeditedWithoutSizeTakesTheWidth",
                   0x3106,
                   0,
                   KCO_TYPE_U16,
                   {"> 605#4006310000000000", "< 585#42063100B80B1122", "! upload 5 3300"},
                   {A, A, 0xB8, 0x0B, A, A, A, A}},
        UploadCase{"FourBytesForU16IsAMismatch",
                   0x3106,
                   0,
                   KCO_TYPE_U16,
                   {"> 605#4006310000000000", "< 585#43063100B80B0000", "! upload 5 3303"},
                   {A, A, A, A, A, A, A, A}},
        UploadCase{"OneByteForU32IsAMismatch",
                   0x1018,
                   4,
                   KCO_TYPE_U32,
                   {"> 605#4018100400000000", "< 585#4F18100401000000", "! upload 5 3303"},
                   {A, A, A, A, A, A, A, A}},
        UploadCase{"SegmentedU32",
                   0x1018,
                   4,
                   KCO_TYPE_U32,
                   {"> 605#4018100400000000", "< 585#4118100404000000", "> 605#6000000000000000",
                    "< 585#0715CD5B07000000", "! upload 5 3300"},
                   {A, A, 0x15, 0xCD, 0x5B, 0x07, A, A}},
        UploadCase{"SegmentedAnnouncingTooMuchForTheType",
                   0x1018,
                   4,
                   KCO_TYPE_U32,
                   {"> 605#4018100400000000", "< 585#4118100408000000", "> 605#8018100410000706",
                    "! upload 5 3303"},
                   {A, A, A, A, A, A, A, A}},
        UploadCase{"EmptySegmentThatAnnouncesMoreIsAProtocolError",
                   0x1018,
                   4,
                   KCO_TYPE_U32,
                   {"> 605#4018100400000000", "< 585#4118100404000000", "> 605#6000000000000000",
                    "< 585#0E00000000000000", "> 605#8018100401000405", "! upload 5 3304"},
                   {A, A, A, A, A, A, A, A}},
        UploadCase{"EmptyLastSegmentEndsTheUpload",
                   0x1018,
                   4,
                   KCO_TYPE_U32,
                   {"> 605#4018100400000000", "< 585#4118100404000000", "> 605#6000000000000000",
                    "< 585#0615CD5B07000000", "> 605#7000000000000000", "< 585#1F00000000000000",
                    "! upload 5 3300"},
                   {A, A, 0x15, 0xCD, 0x5B, 0x07, A, A}},
        UploadCase{"ServerAbort",
                   0x1234,
                   0,
                   KCO_TYPE_U32,
                   {"> 605#4034120000000000", "< 585#8034120000000206", "! upload 5 3408"},
                   {A, A, A, A, A, A, A, A}},
        UploadCase{"WrongLength",
                   0x1018,
                   4,
                   KCO_TYPE_U32,
                   {"> 605#4018100400000000", "< 585#4318100415", "> 605#8018100401000405",
                    "! upload 5 3308"},
                   {A, A, A, A, A, A, A, A}},
        UploadCase{"UnknownCommandSpecifier",
                   0x1018,
                   4,
                   KCO_TYPE_U32,
                   {"> 605#4018100400000000", "< 585#E018100400000000", "> 605#8018100401000405",
                    "! upload 5 3304"},
                   {A, A, A, A, A, A, A, A}},
        UploadCase{"DownloadResponseToAnUpload",
                   0x1018,
                   4,
                   KCO_TYPE_U32,
                   {"> 605#4018100400000000", "< 585#6018100400000000", "> 605#8018100401000405",
                    "! upload 5 3304"},
                   {A, A, A, A, A, A, A, A}},
        UploadCase{"WrongIndexEcho",
                   0x1018,
                   4,
                   KCO_TYPE_U32,
                   {"> 605#4018100400000000", "< 585#4318100515CD5B07", "> 605#8018100400000008",
                    "! upload 5 3307"},
                   {A, A, A, A, A, A, A, A}},
        UploadCase{"SegmentToggleError",
                   0x1018,
                   4,
                   KCO_TYPE_U32,
                   {"> 605#4018100400000000", "< 585#4118100404000000", "> 605#6000000000000000",
                    "< 585#1715CD5B07000000", "> 605#8018100400000305", "! upload 5 3305"},
                   {A, A, A, A, A, A, A, A}},
        UploadCase{"TimeoutSendsAbortAndCompletesOnce",
                   0x1018,
                   4,
                   KCO_TYPE_U32,
                   {"> 605#4018100400000000", "+999", "+1", "> 605#8018100400000405",
                    "! upload 5 3301", "+5000", "< 585#4318100415CD5B07", "+5000"},
                   {A, A, A, A, A, A, A, A}},
        UploadCase{
            "EachStepHasItsOwnTimeout",
            0x1018,
            4,
            KCO_TYPE_U32,
            {"> 605#4018100400000000", "+900", "< 585#4118100404000000", "> 605#6000000000000000",
             "+900", "+99", "+1", "> 605#8018100400000405", "! upload 5 3301"},
            {A, A, A, A, A, A, A, A}}),
    [](const auto& param) { return std::string(param.param.name); });

// A response that the driver loop receives in the same round in which the step's time-out
// expired was on the bus in time: frames are handled before the timers, so the answer completes
// the transfer, never the time-out (0x3301) and its abort.
TEST(SdoTimeout, AResponseReceivedInTheRoundTheStepExpiresWins) {
  struct Case {
    const char* name;
    uint16_t index;
    uint16_t datatype;
    std::vector<std::string> before;  // up to the step whose time-out expires
    const char* late;                 // that step's response
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"initiate step",
       0x1018,
       KCO_TYPE_U32,
       {"> 605#4018100000000000"},
       "585#4318100015CD5B07",
       {"! upload 5 3300"}},
      {"segment step",
       0x1008,
       KCO_TYPE_TEXT,
       {"> 605#4008100000000000", "+999", "< 585#4108100003000000", "> 605#6000000000000000"},
       "585#0941424300000000",
       {"! upload 5 3300"}},
  };
  // In the segment case, the 999 ms wait keeps the initiate step alive. The segment request then
  // starts a fresh 1000 ms, so the advance below expires only that step. Its reply 0x09 (toggle 0,
  // n = 4, last) carries ABC.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    uint32_t value = 0;
    const char* text = nullptr;
    // Text uploads store a pointer, so the variable is the address of text; numbers are written
    // into value itself.
    void* variable = c.datatype == KCO_TYPE_TEXT ? static_cast<void*>(&text) : &value;
    ASSERT_EQ(h.driver.sdo(h.now(), 5, c.index, 0, KCO_SDO_UPLOAD, c.datatype, variable),
              KCO_SDO_ACCEPTED);
    h.run(c.before);
    // One driver loop, a whole time-out after the step's request: its frames, then its timers.
    h.clock.advance(std::chrono::milliseconds(1000));
    // The frame goes in before the tick, as one loop does it; the expected outcome depends on this
    // order.
    h.receive(c.late);
    h.engine.tick(h.now());
    h.run(c.after);
    if (c.datatype == KCO_TYPE_TEXT) {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, "ABC");
    } else {
      // 123456789 is 0x075BCD15, the bytes 15 CD 5B 07 of the initiate reply.
      EXPECT_EQ(value, 123456789u);
    }
  }
}

// The initiate reply 0x41 announces 0x0F bytes. Segments 0x00 and 0x10 carry seven bytes each, and
// 0x0D (toggle 0, n = 6, last) carries the final g.
TEST(SdoText, SegmentedUploadWithTogglesGivesTheLibrarysCopy) {
  Harness h;
  const char* text = nullptr;
  ASSERT_EQ(h.driver.sdo(h.now(), 5, 0x1008, 0, KCO_SDO_UPLOAD, KCO_TYPE_TEXT, &text),
            KCO_SDO_ACCEPTED);
  // "RQ 730 weighing" is 15 bytes: 7 + 7 + 1.
  h.run({"> 605#4008100000000000", "< 585#410810000F000000", "> 605#6000000000000000",
         "< 585#0052512037333020", "> 605#7000000000000000", "< 585#107765696768696E",
         "> 605#6000000000000000", "< 585#0D67000000000000", "! upload 5 3300"});
  // The client sets the caller's pointer to a NUL-terminated string; the caller passes no buffer.
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "RQ 730 weighing");
}

// 0x47 is expedited with n = 1, so three bytes, abc. 0x43 brings a, NUL, c, NUL, and the text ends
// at the first NUL. The same pointer is reused for both uploads.
TEST(SdoText, ExpeditedTextAndTextCutAtNul) {
  Harness h;
  const char* text = nullptr;
  ASSERT_EQ(h.driver.sdo(h.now(), 5, 0x1008, 0, KCO_SDO_UPLOAD, KCO_TYPE_TEXT, &text),
            KCO_SDO_ACCEPTED);
  h.run({"> 605#4008100000000000", "< 585#4708100061626300", "! upload 5 3300"});
  EXPECT_STREQ(text, "abc");
  ASSERT_EQ(h.driver.sdo(h.now(), 5, 0x1008, 0, KCO_SDO_UPLOAD, KCO_TYPE_TEXT, &text),
            KCO_SDO_ACCEPTED);
  h.run({"> 605#4008100000000000", "< 585#4308100061006300", "! upload 5 3300"});
  EXPECT_STREQ(text, "a");
}

// An announced size of 0xFFFFFFFF is refused at once with abort 0x05040005 and 3306, and text
// stays null.
TEST(SdoText, HugeAnnouncedSizeIsAborted) {
  Harness h;
  const char* text = nullptr;
  ASSERT_EQ(h.driver.sdo(h.now(), 5, 0x1008, 0, KCO_SDO_UPLOAD, KCO_TYPE_TEXT, &text),
            KCO_SDO_ACCEPTED);
  h.run({"> 605#4008100000000000", "< 585#41081000FFFFFFFF", "> 605#8008100005000405",
         "! upload 5 3306"});
  EXPECT_EQ(text, nullptr);
}

// The reply 0x40 announces no size. The loop feeds full segments (command 0x00 or 0x10, n = 0)
// with alternating toggles and no last flag, until one completion or 1000 segments. The client
// must stop at its cap with 3306 and abort 0x05040005.
TEST(SdoText, EndlessSegmentsWithoutSizeStopAtTheCap) {
  Harness h;
  const char* text = nullptr;
  ASSERT_EQ(h.driver.sdo(h.now(), 5, 0x1008, 0, KCO_SDO_UPLOAD, KCO_TYPE_TEXT, &text),
            KCO_SDO_ACCEPTED);
  h.receive("585#4008100000000000");  // segmented, no size indicated
  uint8_t toggle = 0;
  for (int i = 0; i < 1000 && h.events.empty(); ++i) {
    char frame[32];
    std::snprintf(frame, sizeof frame, "585#%02X41414141414141", toggle << 4);
    h.receive(frame);
    toggle ^= 1;
  }
  ASSERT_EQ(h.events.size(), 1u);
  EXPECT_EQ(h.events.front(), "upload 5 3306");
  EXPECT_EQ(h.sent.back(), "605#8008100005000405");
  EXPECT_EQ(text, nullptr);
}

TEST(SdoText, ANodeCannotKeepAnUploadAliveForEver) {
  // Empty segments that announce more, each within the step time-out: every step must bring
  // data, so the transfer ends after a bounded number of responses, whatever the node sends.
  Harness h;
  const char* text = nullptr;
  ASSERT_EQ(h.driver.sdo(h.now(), 5, 0x1008, 0, KCO_SDO_UPLOAD, KCO_TYPE_TEXT, &text),
            KCO_SDO_ACCEPTED);
  h.receive("585#4008100000000000");  // segmented, no size indicated
  uint8_t toggle = 0;
  int responses = 0;
  // Empty segments (0x0E or 0x1E) come 900 ms apart, inside the 1000 ms step time-out. Only the
  // client's own rule can end the loop, within kSdoMaxUpload + 2 replies.
  for (; responses < 10000 && h.events.empty(); ++responses) {
    h.advance(900);
    char frame[32];
    std::snprintf(frame, sizeof frame, "585#%02X00000000000000", toggle << 4 | 0x0E);
    h.receive(frame);
    toggle ^= 1;
  }
  ASSERT_EQ(h.events.size(), 1u);
  EXPECT_EQ(h.events.front(), "upload 5 3304");
  EXPECT_LE(responses, static_cast<int>(kSdoMaxUpload) + 2);
  EXPECT_EQ(text, nullptr);
}

// Size 3 is announced, but the first segment carries seven bytes, so the client aborts with
// 0x06070010 and 3303.
TEST(SdoText, SegmentsBeyondTheAnnouncedSizeAreAborted) {
  Harness h;
  const char* text = nullptr;
  ASSERT_EQ(h.driver.sdo(h.now(), 5, 0x1008, 0, KCO_SDO_UPLOAD, KCO_TYPE_TEXT, &text),
            KCO_SDO_ACCEPTED);
  h.run({"> 605#4008100000000000", "< 585#4108100003000000", "> 605#6000000000000000",
         "< 585#0041414141414141", "> 605#8008100010000706", "! upload 5 3303"});
  EXPECT_EQ(text, nullptr);
}

// Requests 0x2F, 0x2B and 0x23 set n = 3, 2 and 0, sending 1, 2 or 4 bytes. The expected bytes 78,
// 78 56 and 78 56 34 12 are 0x12345678 in little-endian order.
TEST(SdoDownload, ExpeditedTakesTheVariableInItsWidth) {
  struct Case {
    uint16_t datatype;
    const char* request;
  };
  const uint32_t value = 0x12345678;
  for (const Case& c :
       {Case{KCO_TYPE_U8, "605#2F00300078000000"}, Case{KCO_TYPE_U16, "605#2B00300078560000"},
        Case{KCO_TYPE_U32, "605#2300300078563412"}}) {
    SCOPED_TRACE(c.request);
    Harness h;
    // The variable has exactly the type's width on the heap, so that reading more would show.
    std::vector<uint8_t> variable(c.datatype == KCO_TYPE_U8    ? 1
                                  : c.datatype == KCO_TYPE_U16 ? 2
                                                               : 4);
    std::memcpy(variable.data(), &value, variable.size());
    ASSERT_EQ(h.driver.sdo(h.now(), 5, 0x3000, 0, KCO_SDO_DOWNLOAD, c.datatype, variable.data()),
              KCO_SDO_ACCEPTED);
    // 0x60 is the initiate download response echoing 0x3000 sub-index 0.
    h.run({std::string("> ") + c.request, "< 585#6000300000000000", "! download 5 3300"});
  }
}

// Each script downloads 0x1234 as 0x2B with 34 12. A server abort 0x06010002 gives 3407, and an
// uncatalogued code gives 3400, with nothing sent back. An upload reply aborts with 0x05040001
// (3304), a sub-index echo of 1 with 0x08000000 (3307), and 1000 ms of silence with 0x05040000
// (3301).
TEST(SdoDownload, ProtocolFaults) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
  };
  const Case cases[] = {
      {"server abort", {"> 605#2B00300034120000", "< 585#8000300002000106", "! download 5 3407"}},
      {"unknown abort code",
       {"> 605#2B00300034120000", "< 585#8000300078563412", "! download 5 3400"}},
      {"upload response",
       {"> 605#2B00300034120000", "< 585#4300300000000000", "> 605#8000300001000405",
        "! download 5 3304"}},
      {"wrong sub-index",
       {"> 605#2B00300034120000", "< 585#6000300100000000", "> 605#8000300000000008",
        "! download 5 3307"}},
      {"time-out",
       {"> 605#2B00300034120000", "+1000", "> 605#8000300000000405", "! download 5 3301"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    uint16_t value = 0x1234;
    ASSERT_EQ(h.driver.sdo(h.now(), 5, 0x3000, 0, KCO_SDO_DOWNLOAD, KCO_TYPE_U16, &value),
              KCO_SDO_ACCEPTED);
    h.run(c.script);
  }
}

TEST(SdoAbortText, NamesTheAbortByNumberAndMeaning) {
  EXPECT_STREQ(textFor(completionForAbort(0x06020000)),
               "SDO abort 0x06020000: object does not exist in the object dictionary");
  EXPECT_STREQ(textFor(completionForAbort(0x05040000)),
               "SDO abort 0x05040000: SDO protocol timed out");
  Harness h;
  uint32_t value = 0;
  std::optional<uint32_t> abortCode;
  h.onEvent = [&](const Event& event) { abortCode = std::get<SdoCompleted>(event).abortCode; };
  ASSERT_EQ(h.driver.sdo(h.now(), 7, 0x1000, 0, KCO_SDO_UPLOAD, KCO_TYPE_U32, &value),
            KCO_SDO_ACCEPTED);
  // Node 7 replies on 0x587 with abort 0x12345678, which has no catalogue entry. The
  // kSdoAbortUnknown text then carries this number.
  h.receive("587#8000100078563412");
  EXPECT_EQ(abortCode, 0x12345678u);
  EXPECT_STREQ(textFor(kSdoAbortUnknown), "SDO abort 0x12345678: unknown SDO abort code");
}

// Node 0 and values from 128 up return kBadNode. An unknown function, an unknown type, a null
// variable and a text download each return their own code at once.
TEST(SdoRequests, RefusedRequestsSendNothingAndNeverComplete) {
  Harness h;
  uint32_t value = 0;
  const char* text = nullptr;
  struct Case {
    uint8_t node;
    uint16_t function;
    uint16_t datatype;
    void* data;
    Code expected;
  };
  for (const Case& c : {Case{0, KCO_SDO_UPLOAD, KCO_TYPE_U32, &value, kBadNode},
                        Case{128, KCO_SDO_UPLOAD, KCO_TYPE_U32, &value, kBadNode},
                        Case{255, KCO_SDO_DOWNLOAD, KCO_TYPE_U32, &value, kBadNode},
                        Case{5, 0x3102, KCO_TYPE_U32, &value, kSdoBadFunction},
                        Case{5, KCO_SDO_UPLOAD, 0x3006, &value, kSdoBadType},
                        Case{5, KCO_SDO_UPLOAD, KCO_TYPE_U32, nullptr, kSdoNullData},
                        Case{5, KCO_SDO_DOWNLOAD, KCO_TYPE_TEXT, &text, kSdoTextDownload}}) {
    EXPECT_EQ(h.driver.sdo(h.now(), c.node, 0x1000, 0, c.function, c.datatype, c.data), c.expected);
  }
  // Five seconds with nothing expected: no refused request sends a frame or completes.
  h.run({"+5000"});
}

TEST(SdoRequests, OneTransferPerNode) {
  Harness h;
  uint32_t first = 0, second = 0, other = 0;
  ASSERT_EQ(h.driver.sdo(h.now(), 5, 0x1018, 4, KCO_SDO_UPLOAD, KCO_TYPE_U32, &first),
            KCO_SDO_ACCEPTED);
  // Node 5 already has a transfer, so both upload and download return kSdoBusy and second stays 0.
  EXPECT_EQ(h.driver.sdo(h.now(), 5, 0x1018, 1, KCO_SDO_UPLOAD, KCO_TYPE_U32, &second), kSdoBusy);
  EXPECT_EQ(h.driver.sdo(h.now(), 5, 0x1018, 1, KCO_SDO_DOWNLOAD, KCO_TYPE_U32, &second), kSdoBusy);
  ASSERT_EQ(h.driver.sdo(h.now(), 6, 0x1018, 4, KCO_SDO_UPLOAD, KCO_TYPE_U32, &other),
            KCO_SDO_ACCEPTED);
  // Node 6's reply comes first and completes first, because replies are matched by node rather
  // than by request order.
  h.run({"> 605#4018100400000000", "> 606#4018100400000000", "< 586#4318100402000000",
         "! upload 6 3300", "< 585#4318100401000000", "! upload 5 3300"});
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(other, 2u);
  EXPECT_EQ(second, 0u);
  // The node is free again after its completion.
  EXPECT_EQ(h.driver.sdo(h.now(), 5, 0x1018, 1, KCO_SDO_UPLOAD, KCO_TYPE_U32, &second),
            KCO_SDO_ACCEPTED);
}

TEST(SdoRequests, ANodeStaysBusyUntilItsCompletionIsHandedOut) {
  Harness h;
  uint32_t first = 0, second = 0, again = 0;
  ASSERT_EQ(h.driver.sdo(h.now(), 5, 0x1018, 4, KCO_SDO_UPLOAD, KCO_TYPE_U32, &first),
            KCO_SDO_ACCEPTED);
  ASSERT_EQ(h.driver.sdo(h.now(), 6, 0x1018, 4, KCO_SDO_UPLOAD, KCO_TYPE_U32, &second),
            KCO_SDO_ACCEPTED);
  // Both time out in one loop; node 5's callback asks node 6 for more while node 6's own
  // completion is still to come.
  Code fromCallback = 0;
  h.onEvent = [&](const Event& event) {
    if (nodeOf(event) == 5) {
      fromCallback = h.driver.sdo(h.now(), 6, 0x1018, 1, KCO_SDO_UPLOAD, KCO_TYPE_U32, &again);
    }
  };
  h.run({"> 605#4018100400000000", "> 606#4018100400000000", "+1000", "> 605#8018100400000405",
         "> 606#8018100400000405", "! upload 5 3301", "! upload 6 3301"});
  // Node 6 has timed out, yet it stays busy until its own completion is handed out.
  EXPECT_EQ(fromCallback, kSdoBusy);
  // The same after a lost channel, before the loop has handed out the completion.
  h.onEvent = nullptr;
  ASSERT_EQ(h.driver.sdo(h.now(), 5, 0x1018, 4, KCO_SDO_UPLOAD, KCO_TYPE_U32, &first),
            KCO_SDO_ACCEPTED);
  // channelLost ends node 5's transfer, but the node stays busy until the next loop delivers 3302.
  h.engine.channelLost(SdoOutcome::channelLost);
  EXPECT_EQ(h.driver.sdo(h.now(), 5, 0x1018, 4, KCO_SDO_UPLOAD, KCO_TYPE_U32, &first), kSdoBusy);
  h.run({"> 605#4018100400000000", "+0", "! upload 5 3302"});
  EXPECT_FALSE(h.engine.sdoBusy(5));
}

// Replies on 0x585 and 0x5FF with no pending request bring no completion and no abort within 2000
// ms.
TEST(SdoRequests, ResponsesForNoRequestAreIgnored) {
  Harness h;
  h.run({"< 585#4318100415CD5B07", "< 585#0041414141414141", "< 585#8000000000000000", "< 5FF#60",
         "+2000"});
}

TEST(SdoRequests, ChannelLossAndSendFailures) {
  Harness h;
  uint32_t value = 0;
  ASSERT_EQ(h.driver.sdo(h.now(), 5, 0x1018, 4, KCO_SDO_UPLOAD, KCO_TYPE_U32, &value),
            KCO_SDO_ACCEPTED);
  h.engine.channelLost(SdoOutcome::channelLost);
  h.sendResult = protocol_core::SendResult::channelUnavailable;
  // A request that cannot be sent is refused with the channel's code, and completes never.
  EXPECT_EQ(h.driver.sdo(h.now(), 6, 0x1018, 4, KCO_SDO_UPLOAD, KCO_TYPE_U32, &value),
            kChannelUnavailable);
  // A refused request does not take the node's slot.
  EXPECT_FALSE(h.engine.sdoBusy(6));
  // The transfer ended by the loss completes with 3302 on the next loop, and nothing follows.
  h.run({"> 605#4018100400000000", "+1", "! upload 5 3302", "+5000"});
}

TEST(SdoRequests, BusOffEndsTransfersWithTheBusOffCode) {
  Harness h;
  uint32_t value = 0;
  ASSERT_EQ(h.driver.sdo(h.now(), 5, 0x1018, 4, KCO_SDO_UPLOAD, KCO_TYPE_U32, &value),
            KCO_SDO_ACCEPTED);
  h.engine.channelLost(SdoOutcome::busOff);  // the controller went bus-off: the request may be lost
  h.run({"> 605#4018100400000000", "+1", "! upload 5 1013", "+5000"});

  // A segmented upload whose next request meets the bus-off ends with it, not with a time-out.
  const char* text = nullptr;
  ASSERT_EQ(h.driver.sdo(h.now(), 6, 0x1008, 0, KCO_SDO_UPLOAD, KCO_TYPE_TEXT, &text),
            KCO_SDO_ACCEPTED);
  h.run({"> 606#4008100000000000"});
  // Sends now fail with bus-off, so the segment request called for by the 0x41 reply cannot go
  // out. The upload completes at once with 1013 rather than timing out.
  h.sendResult = protocol_core::SendResult::busOff;
  h.run({"< 586#410810000F000000", "! upload 6 1013", "+5000"});
  // A new request is refused with it.
  EXPECT_EQ(h.driver.sdo(h.now(), 7, 0x1018, 4, KCO_SDO_UPLOAD, KCO_TYPE_U32, &value), kBusOff);
}

// The callback copies value when the completion fires; seeing 0x075BCD15 proves the write came
// first.
TEST(SdoRequests, CompletionComesAfterTheVariableIsWritten) {
  Harness h;
  uint32_t value = 0;
  uint32_t seen = 0;
  h.onEvent = [&](const Event&) { seen = value; };
  ASSERT_EQ(h.driver.sdo(h.now(), 5, 0x1018, 4, KCO_SDO_UPLOAD, KCO_TYPE_U32, &value),
            KCO_SDO_ACCEPTED);
  h.run({"> 605#4018100400000000", "< 585#4318100415CD5B07", "! upload 5 3300"});
  EXPECT_EQ(seen, 0x075BCD15u);
}

}  // namespace
}  // namespace canopen32
