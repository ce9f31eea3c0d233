// The netlink requests on CAN links, byte for byte as the kernel documents them (struct
// nlmsghdr, struct ifinfomsg, IFLA_LINKINFO with IFLA_INFO_KIND "can" and IFLA_INFO_DATA, each
// attribute padded to 4 bytes), and what comes of every kind of answer.
#include "canbus/can_netlink.h"

#include <gtest/gtest.h>
#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
// After <net/if.h>: IFF_LOWER_UP and the IF_OPER_* values.
#include <linux/if.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "support/fake_can_kernel.h"

namespace canbus {
namespace {

// The literal bytes below are little-endian, as struct nlmsghdr is on this host.
static_assert(std::endian::native == std::endian::little);

using Bytes = std::vector<uint8_t>;

// nlmsghdr: length, type, flags, sequence, port 0.
Bytes header(uint8_t length, uint8_t type, uint8_t flags, uint8_t sequence) {
  // Each field is little-endian, and only its lowest byte is set here, so every value passed in
  // must fit in one byte. The 16 bytes are the u32 length, u16 type, u16 flags, u32 sequence and a
  // u32 port of 0.
  return {length, 0, 0, 0, type, 0, flags, 0, sequence, 0, 0, 0, 0, 0, 0, 0};
}
// ifinfomsg: family AF_UNSPEC, pad, type 0, index 5, flags, change.
Bytes ifinfo(uint8_t flags, uint8_t change) {
  // The 16 bytes are the u8 family, the u8 pad, the u16 type, the i32 index (5, matching the index
  // every request in these tests names), the u32 flags and the u32 change mask.
  return {0, 0, 0, 0, 5, 0, 0, 0, flags, 0, 0, 0, change, 0, 0, 0};
}
// Concatenates the parts in the order given, so a request can be spelled as header, ifinfomsg and
// attributes.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

constexpr uint8_t kGetLink = 18;    // RTM_GETLINK
constexpr uint8_t kNewLink = 16;    // RTM_NEWLINK
constexpr uint8_t kRequest = 1;     // NLM_F_REQUEST
constexpr uint8_t kRequestAck = 5;  // NLM_F_REQUEST | NLM_F_ACK

// IFLA_LINKINFO (18) { IFLA_INFO_KIND (1) "can", IFLA_INFO_DATA (2) { inner } }.
Bytes canLinkInfo(const Bytes& inner) {
  // Each attribute length counts its 4-byte header. For the 36-byte bit timing, IFLA_INFO_DATA is
  // 40 and IFLA_LINKINFO is 4 + 8 + 40 = 52, so the whole request is 16 + 16 + 52 = 84. For an
  // 8-byte u32 attribute these become 12 and 24, and the request is 56.
  const auto dataLength = static_cast<uint8_t>(4 + inner.size());
  const auto linkInfoLength = static_cast<uint8_t>(4 + 8 + dataLength);
  // The kind attribute has length 7, its header plus "can" without a NUL, and is padded with one
  // zero to 8. The uint8_t lengths keep inner below about 240 bytes.
  return join(
      {{linkInfoLength, 0, 18, 0}, {7, 0, 1, 0, 'c', 'a', 'n', 0}, {dataLength, 0, 2, 0}, inner});
}

// The client numbers its requests 1, 2, 3 in the order of the calls. The fake acknowledges each
// one, so every call finishes and sends exactly one request. The read asks only NLM_F_REQUEST,
// while each change also asks NLM_F_ACK.
TEST(CanNetlinkRequests, HaveTheKernelsLayout) {
  std::vector<Bytes> seen;
  NetlinkClient client([&seen](const Bytes& request) -> std::variant<Bytes, int> {
    seen.push_back(request);
    // An errno of 0 is a plain acknowledgement. readLink gets one here instead of a link; its
    // result is not looked at, since only the bytes sent matter in this test.
    return test_kit::errorAnswer(test_kit::sequenceOf(request), 0);
  });
  client.readLink(5);
  // Both setUp calls put 1 (IFF_UP) in the change mask, so only that flag is touched; the flags
  // field then says whether it is set or cleared.
  client.setUp(5, true);
  client.setUp(5, false);
  client.setBitrate(5, 500000);
  client.setRestartMs(5, 100);
  client.restart(5);

  // IFLA_CAN_BITTIMING (1): struct can_bittiming, 8 u32, bitrate first (500000 = 0x0007A120).
  Bytes bittiming = {36, 0, 1, 0, 0x20, 0xA1, 0x07, 0x00};
  // The other seven u32 fields of can_bittiming stay zero; 36 is the 4-byte header plus 8 × 4
  // bytes.
  bittiming.resize(36, 0);
  const std::vector<Bytes> expected = {
      join({header(32, kGetLink, kRequest, 1), ifinfo(0, 0)}),
      join({header(32, kNewLink, kRequestAck, 2), ifinfo(1, 1)}),  // IFF_UP set
      join({header(32, kNewLink, kRequestAck, 3), ifinfo(0, 1)}),  // IFF_UP cleared
      join({header(84, kNewLink, kRequestAck, 4), ifinfo(0, 0), canLinkInfo(bittiming)}),
      // IFLA_CAN_RESTART_MS (6), u32 100
      join({header(56, kNewLink, kRequestAck, 5), ifinfo(0, 0),
            canLinkInfo({8, 0, 6, 0, 100, 0, 0, 0})}),
      // IFLA_CAN_RESTART (7), u32 1
      join({header(56, kNewLink, kRequestAck, 6), ifinfo(0, 0),
            canLinkInfo({8, 0, 7, 0, 1, 0, 0, 0})}),
  };
  // Checked first so that the loop below never indexes past either vector.
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // i + 1 is also the request's sequence number in the expected header.
    SCOPED_TRACE("request " + std::to_string(i + 1));
    EXPECT_EQ(seen[i], expected[i]);
  }
}

// answer gets the sequence of the request it replies to, so a case can echo it or deliberately
// miss it. wantLink chooses readLink over setUp, and error is the errno the call must report.
struct AnswerCase {
  const char* what;
  std::function<std::variant<Bytes, int>(uint32_t sequence)> answer;
  bool wantLink;
  int error;  // 0: an acknowledgement or a link
};

// Overwrites nlmsg_len, the first 4 bytes, in host order and leaves the rest alone, so a message
// can claim a length other than the bytes it has.
Bytes withLength(Bytes bytes, uint32_t length) {
  std::memcpy(bytes.data(), &length, sizeof length);
  return bytes;
}

// Any answer that is empty, cut, inconsistent, meant for another request or of the wrong kind must
// come out as EPROTO. A socket failure's errno is passed through as it is. A refusal's errno
// arrives unchanged.
TEST(CanNetlinkAnswers, EveryAnswerGivesALinkOrAClearErrno) {
  // A well-formed RTM_NEWLINK for index 5 with nothing but its ifinfomsg. It is the right answer
  // for readLink and the wrong one for setUp.
  const auto link = [](uint32_t sequence) {
    NetlinkBuilder message(RTM_NEWLINK, 0, sequence);
    ifinfomsg info{};
    info.ifi_index = 5;
    message.append(&info, sizeof info);
    return message.bytes();
  };
  const std::vector<AnswerCase> cases = {
      {"acknowledgement", [](uint32_t s) { return test_kit::errorAnswer(s, 0); }, false, 0},
      {"refusal", [](uint32_t s) { return test_kit::errorAnswer(s, EPERM); }, false, EPERM},
      {"link", link, true, 0},
      {"no answer at all", [](uint32_t) { return Bytes{}; }, false, EPROTO},
      {"shorter than a header", [](uint32_t) { return Bytes(10, 0); }, false, EPROTO},
      {"length beyond the data",
       [](uint32_t s) { return withLength(test_kit::errorAnswer(s, 0), 200); }, false, EPROTO},
      {"length below a header",
       [](uint32_t s) { return withLength(test_kit::errorAnswer(s, 0), 8); }, false, EPROTO},
      {"error message without its body",
       [](uint32_t s) {
         // Keeps the header and 2 of the 4 bytes of the error code, then sets the length to match,
         // so that the short body is the only fault.
         Bytes bytes = test_kit::errorAnswer(s, EPERM);
         bytes.resize(sizeof(nlmsghdr) + 2);
         return withLength(bytes, static_cast<uint32_t>(bytes.size()));
       },
       false, EPROTO},
      {"error that is no errno", [](uint32_t s) { return test_kit::errorAnswer(s, -5); }, false,
       EPROTO},
      {"error beyond the errno range", [](uint32_t s) { return test_kit::errorAnswer(s, 70000); },
       false, EPROTO},
      {"answer to another request", [](uint32_t s) { return test_kit::errorAnswer(s + 1, 0); },
       false, EPROTO},
      {"acknowledgement where a link was asked for",
       [](uint32_t s) { return test_kit::errorAnswer(s, 0); }, true, EPROTO},
      {"link where an acknowledgement was asked for", link, false, EPROTO},
      {"link without its ifinfomsg",
       [&link](uint32_t s) {
         // Keeps the header and 4 of the 16 bytes of ifinfomsg, with a length that matches.
         Bytes bytes = link(s);
         bytes.resize(sizeof(nlmsghdr) + 4);
         return withLength(bytes, static_cast<uint32_t>(bytes.size()));
       },
       true, EPROTO},
      {"socket failure", [](uint32_t) { return ETIMEDOUT; }, true, ETIMEDOUT},
      {"failure without an errno", [](uint32_t) { return 0; }, true, EPROTO},
  };
  // A new client for each case restarts the sequence numbering, and the lambda's reference to c
  // stays valid for the body of this loop.
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    NetlinkClient client([&c](const Bytes& request) -> std::variant<Bytes, int> {
      return c.answer(test_kit::sequenceOf(request));
    });
    int error = 0;
    if (c.wantLink) {
      const std::variant<LinkInfo, int> result = client.readLink(5);
      // A LinkInfo counts as success, the same as an errno of 0.
      error = std::holds_alternative<int>(result) ? std::get<int>(result) : 0;
    } else {
      // setUp reports an errno directly, and 0 when the kernel acknowledged.
      error = client.setUp(5, true);
    }
    EXPECT_EQ(error, c.error);
  }
  // EPROTO stands for every answer that could not be understood, so its text is the library's own.
  // A kernel errno such as EPERM reads as the usual system message.
  EXPECT_NE(netlinkErrorText(EPROTO).find("made no sense"), std::string::npos);
  EXPECT_EQ(netlinkErrorText(EPERM), "Operation not permitted");
}

// An RTM_NEWLINK message as the kernel sends it for a CAN controller.
std::vector<uint8_t> canLinkMessage(uint32_t bitrate, bool up, const char* kind) {
  // Built the way the kernel nests it: ifinfomsg, IFLA_IFNAME, then IFLA_LINKINFO holding the kind
  // and IFLA_INFO_DATA with the CAN attributes, and a plain attribute after the nest.
  NetlinkBuilder message(RTM_NEWLINK, 0, 7);
  ifinfomsg info{};
  info.ifi_index = 5;
  info.ifi_flags = up ? IFF_UP : 0;
  message.append(&info, sizeof info);
  // The length 5 includes the NUL after "can0".
  message.attribute(IFLA_IFNAME, "can0", 5);
  // beginNested returns where the nest starts, so endNested can write its final length. The inner
  // nest must be closed before the outer one.
  const std::size_t linkInfo = message.beginNested(IFLA_LINKINFO);
  message.attribute(IFLA_INFO_KIND, kind, std::strlen(kind));
  const std::size_t data = message.beginNested(IFLA_INFO_DATA);
  const uint32_t state = CAN_STATE_ERROR_ACTIVE;
  message.attribute(IFLA_CAN_STATE, &state, sizeof state);
  // A bitrate of 0 leaves out IFLA_CAN_BITTIMING, as for a controller whose bitrate was never set.
  if (bitrate != 0) {
    can_bittiming timing{};
    timing.bitrate = bitrate;
    timing.sample_point = 875;
    message.attribute(IFLA_CAN_BITTIMING, &timing, sizeof timing);
  }
  const uint32_t restart = 100;
  message.attribute(IFLA_CAN_RESTART_MS, &restart, sizeof restart);
  message.endNested(data);
  message.endNested(linkInfo);
  // An attribute after the nest shows that parsing goes on over the top-level attributes once
  // IFLA_LINKINFO is done.
  const uint32_t mtu = 16;
  message.attribute(IFLA_MTU, &mtu, sizeof mtu);
  return message.bytes();
}

TEST(CanNetlinkTest, ReadsBitrateStateAndKindFromALinkMessage) {
  const std::vector<uint8_t> bytes = canLinkMessage(250000, true, "can");
  const std::optional<LinkInfo> link = parseLinkMessage(bytes.data(), bytes.size());
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->index, 5);
  EXPECT_EQ(link->name, "can0");
  EXPECT_TRUE(link->up);
  EXPECT_EQ(link->kind, "can");
  EXPECT_EQ(link->bitrate, 250000U);
  EXPECT_EQ(link->restartMs, 100U);
}

// The vcan message carries a bit timing of 500000, yet no bitrate comes out. A bitrate is taken
// only when the kind is "can".
TEST(CanNetlinkTest, NoBitrateBeforeOneWasSetOrOnVirtualLinks) {
  const std::vector<uint8_t> unset = canLinkMessage(0, false, "can");
  const std::optional<LinkInfo> link = parseLinkMessage(unset.data(), unset.size());
  ASSERT_TRUE(link.has_value());
  EXPECT_FALSE(link->up);
  EXPECT_EQ(link->bitrate, std::nullopt);

  const std::vector<uint8_t> vcan = canLinkMessage(500000, true, "vcan");
  EXPECT_EQ(parseLinkMessage(vcan.data(), vcan.size())->bitrate, std::nullopt);
}

TEST(CanNetlinkTest, RejectsTruncatedOrForeignMessages) {
  std::vector<uint8_t> bytes = canLinkMessage(250000, true, "can");
  // Ten bytes are fewer than the 16 of struct nlmsghdr.
  EXPECT_FALSE(parseLinkMessage(bytes.data(), 10).has_value());
  // Cutting 4 bytes leaves nlmsg_len larger than the buffer, and that alone rejects the message.
  EXPECT_FALSE(parseLinkMessage(bytes.data(), bytes.size() - 4).has_value());  // length says more
  // Any type other than RTM_NEWLINK is refused, even with a valid ifinfomsg body.
  NetlinkBuilder other(RTM_NEWADDR, 0, 1);
  ifinfomsg info{};
  other.append(&info, sizeof info);
  const std::vector<uint8_t> address = other.bytes();
  EXPECT_FALSE(parseLinkMessage(address.data(), address.size()).has_value());
  // Attributes whose lengths lie are ignored, not read past.
  std::vector<uint8_t> lying = canLinkMessage(250000, true, "can");
  // Sets the low byte of IFLA_IFNAME's rta_len to 0xFF, which runs past the real attribute. The
  // message still parses, but the bitrate nested after it is not found.
  lying[sizeof(nlmsghdr) + sizeof(ifinfomsg)] = 0xFF;  // first attribute's length
  const std::optional<LinkInfo> link = parseLinkMessage(lying.data(), lying.size());
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->bitrate, std::nullopt);
}

TEST(CanNetlinkTest, ReadsTheControllerStateAndIgnoresUnknownStates) {
  // Known raw values map to CanState; 77 is none of them and gives no state rather than a failed
  // parse.
  for (const auto& [raw, expected] : std::vector<std::pair<uint32_t, std::optional<CanState>>>{
           {CAN_STATE_BUS_OFF, CanState::busOff},
           {CAN_STATE_ERROR_PASSIVE, CanState::errorPassive},
           {CAN_STATE_SLEEPING, CanState::sleeping},
           {77, std::nullopt}}) {
    NetlinkBuilder message(RTM_NEWLINK, 0, 1);
    ifinfomsg info{};
    message.append(&info, sizeof info);
    const std::size_t linkInfo = message.beginNested(IFLA_LINKINFO);
    message.attribute(IFLA_INFO_KIND, "can", 3);
    const std::size_t data = message.beginNested(IFLA_INFO_DATA);
    message.attribute(IFLA_CAN_STATE, &raw, sizeof raw);
    message.endNested(data);
    message.endNested(linkInfo);
    const Bytes bytes = message.bytes();
    EXPECT_EQ(parseLinkMessage(bytes.data(), bytes.size())->canState, expected) << raw;
  }
}

// The carrier needs IFF_UP and IFF_LOWER_UP in the flags. IFLA_CARRIER of 0, or an operstate of
// IF_OPER_DOWN or IF_OPER_LOWERLAYERDOWN, overrides the flags: "operstate lower layer down" is
// false although both flags and IFLA_CARRIER say carrier.
TEST(CanNetlinkTest, ReadsTheCarrier) {
  struct Case {
    const char* what;
    unsigned flags;
    std::optional<uint8_t> carrier;    // IFLA_CARRIER
    std::optional<uint8_t> operState;  // IFLA_OPERSTATE
    bool expected;
  };
  constexpr unsigned kUp = IFF_UP;
  constexpr unsigned kLowerUp = IFF_LOWER_UP;
  const std::vector<Case> cases = {
      {"up with carrier", kUp | kLowerUp, std::nullopt, std::nullopt, true},
      {"up without carrier", kUp, std::nullopt, std::nullopt, false},
      {"all three say carrier", kUp | kLowerUp, 1, IF_OPER_UP, true},
      {"IFLA_CARRIER says none", kUp | kLowerUp, 0, std::nullopt, false},
      {"operstate down", kUp | kLowerUp, std::nullopt, IF_OPER_DOWN, false},
      {"operstate lower layer down", kUp | kLowerUp, 1, IF_OPER_LOWERLAYERDOWN, false},
      {"down", 0, 0, IF_OPER_DOWN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetlinkBuilder message(RTM_NEWLINK, 0, 1);
    ifinfomsg info{};
    info.ifi_flags = c.flags;
    message.append(&info, sizeof info);
    if (c.carrier) message.attribute(IFLA_CARRIER, &*c.carrier, 1);
    if (c.operState) message.attribute(IFLA_OPERSTATE, &*c.operState, 1);
    const Bytes bytes = message.bytes();
    const std::optional<LinkInfo> link = parseLinkMessage(bytes.data(), bytes.size());
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->carrier, c.expected);
  }
}

// Asks the running kernel about lo. The test is skipped where there is no lo or rtnetlink cannot
// be reached, and lo's kind is not "can", so it has no bitrate.
TEST(CanNetlinkTest, ReadsTheLoopbackInterface) {
  const unsigned index = ::if_nametoindex("lo");
  if (index == 0) GTEST_SKIP() << "no lo interface";
  const std::variant<LinkInfo, int> link = readLinkInfo(static_cast<int>(index));
  if (std::holds_alternative<int>(link))
    GTEST_SKIP() << "rtnetlink unavailable: " << std::get<int>(link);
  EXPECT_EQ(std::get<LinkInfo>(link).name, "lo");
  EXPECT_EQ(std::get<LinkInfo>(link).bitrate, std::nullopt);
}

}  // namespace
}  // namespace canbus
