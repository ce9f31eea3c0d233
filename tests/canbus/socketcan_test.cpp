// SocketCanChannel without a kernel: its socket is one end of a socketpair carrying can_frame
// records, its netlink is answered from a fake link, its sysfs is a temporary tree
// (fake_can_kernel.h). Covers frames both ways, records that are no frame, errno values, the
// bit rate, an interface that is down or bus-off, re-plugging, and finding an adapter by its
// kernel driver.
#include <gtest/gtest.h>
#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "canbus/can_fixes.h"
#include "canbus/can_interfaces.h"
#include "canbus/link_actions.h"
#include "canbus/link_helper.h"
#include "canbus/socketcan_channel.h"
#include "support/candump_frames.h"
#include "support/fake_can_kernel.h"

namespace canbus {
namespace {

using test_kit::FakeKernel;
using test_kit::FakeLink;
using test_kit::FakeSysfs;
using test_kit::frame;

bool kernelHasCan() {
  const int fd = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(SocketCanTest, OpeningWithoutKernelSupportOrInterfaceIsAClearError) {
  const OpenResult result = openChannel("socketcan://can0");
  if (std::holds_alternative<std::unique_ptr<Channel>>(result)) {
    GTEST_SKIP() << "this machine has a usable can0";
  }
  const Error& error = std::get<Error>(result);
  if (!kernelHasCan()) {
    // This is what the development machines and CI show.
    EXPECT_EQ(error.kind, ErrorKind::notSupported);
    EXPECT_NE(error.message.find("no SocketCAN support"), std::string::npos) << error.message;
  } else {
    EXPECT_TRUE(error.kind == ErrorKind::noSuchInterface ||
                error.kind == ErrorKind::bitrateMismatch ||
                error.kind == ErrorKind::permissionDenied)
        << error.message;
  }
  EXPECT_NE(error.message.find("can0"), std::string::npos) << error.message;
}

struct ErrorFrameCase {
  const char* what;
  ChannelState before;
  uint32_t canId;
  uint8_t controller;  // data[1]
  ChannelState after;
};

TEST(SocketCanTest, ErrorFramesDriveTheState) {
  using S = ChannelState;
  const std::vector<ErrorFrameCase> cases = {
      {"bus-off", S::active, CAN_ERR_FLAG | CAN_ERR_BUSOFF, 0, S::busOff},
      {"rx passive", S::active, CAN_ERR_FLAG | CAN_ERR_CRTL, CAN_ERR_CRTL_RX_PASSIVE,
       S::errorPassive},
      {"tx passive", S::active, CAN_ERR_FLAG | CAN_ERR_CRTL, CAN_ERR_CRTL_TX_PASSIVE,
       S::errorPassive},
      {"warning only", S::active, CAN_ERR_FLAG | CAN_ERR_CRTL, CAN_ERR_CRTL_TX_WARNING, S::active},
      {"back to active", S::errorPassive, CAN_ERR_FLAG | CAN_ERR_CRTL, CAN_ERR_CRTL_ACTIVE,
       S::active},
      {"restarted", S::busOff, CAN_ERR_FLAG | CAN_ERR_RESTARTED, 0, S::active},
      {"protocol error keeps passive", S::errorPassive, CAN_ERR_FLAG | CAN_ERR_PROT, 0,
       S::errorPassive},
      {"no ack keeps bus-off", S::busOff, CAN_ERR_FLAG | CAN_ERR_ACK, 0, S::busOff},
      {"bus-off wins", S::active, CAN_ERR_FLAG | CAN_ERR_BUSOFF | CAN_ERR_RESTARTED, 0, S::busOff},
  };
  for (const ErrorFrameCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::array<uint8_t, 8> data{};
    data[1] = c.controller;
    EXPECT_EQ(stateAfterErrorFrame(c.before, c.canId, data), c.after);
  }
}

// A CAN interface (link type 280, ARPHRD_CAN) as sysfs shows it: name, index and the kernel
// driver of its parent device ("": none).
struct SysfsCanInterface {
  const char* name;
  int index;
  const char* driver;
};

void addCanInterfaces(FakeSysfs& sysfs, std::initializer_list<SysfsCanInterface> interfaces) {
  for (const SysfsCanInterface& i : interfaces) sysfs.add(i.name, 280, i.index, i.driver);
}

TEST(SocketCanTest, FindsTheFirstInterfaceOfADriver) {
  FakeSysfs sysfs("find");
  sysfs.add("eth0", 1, 2, "e1000");  // link type 1: Ethernet
  addCanInterfaces(
      sysfs,
      {{"vcan0", 3, ""}, {"can1", 7, "peak_usb"}, {"can0", 5, "gs_usb"}, {"can2", 6, "peak_usb"}});
  const std::string net = sysfs.net();

  EXPECT_EQ(findInterfaceByDriver("peak_usb", net), "can2");  // lower index: plugged first
  EXPECT_EQ(findInterfaceByDriver("gs_usb", net), "can0");
  EXPECT_EQ(findInterfaceByDriver("e1000", net), std::nullopt);  // not a CAN interface
  EXPECT_EQ(findInterfaceByDriver("kvaser_usb", net), std::nullopt);

  const std::vector<CanInterface> all = listCanInterfaces(net);
  ASSERT_EQ(all.size(), 4U);
  EXPECT_EQ(all[0], (CanInterface{"vcan0", "", 3}));
  EXPECT_EQ(all[1], (CanInterface{"can0", "gs_usb", 5}));
  EXPECT_TRUE(isCanInterface("can1", net));
  EXPECT_FALSE(isCanInterface("eth0", net));
  EXPECT_FALSE(isCanInterface("../net/can1", net));
  EXPECT_EQ(describeCanInterfaces(net), "vcan0, can0 (gs_usb), can2 (peak_usb), can1 (peak_usb)");
}

TEST(SocketCanTest, TellsDriversThatCannotRestart) {
  FakeSysfs sysfs("restart");
  addCanInterfaces(sysfs, {{"slcan0", 2, ""},
                           {"vcan0", 3, ""},
                           {"can0", 4, "peak_usb"},
                           {"can1", 5, "gs_usb"},
                           {"can2", 6, "can327"}});
  struct Case {
    const char* name;
    const char* kind;
    int restartError;  // 0: not asked
    bool cannot;
  };
  const std::vector<Case> cases = {
      {"can0", "can", EOPNOTSUPP, true},  // the kernel says so
      {"can0", "can", EPERM, false},      // it did not look; peak_usb can restart
      {"can0", "can", 0, false},
      {"slcan0", "can", EPERM, true},  // serial line: no parent device
      {"can1", "can", EPERM, true},    // gs_usb
      {"can2", "can", 0, true},        // can327
      {"vcan0", "vcan", 0, false},     // no parent device either, but no controller
      {"can9", "can", 0, false},       // not in sysfs: unknown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.restartError));
    EXPECT_EQ(driverCannotRestart(c.name, c.kind, c.restartError, sysfs.net()), c.cannot);
  }
}

TEST(SocketCanTest, NoInterfacesAtAll) {
  FakeSysfs sysfs("none");
  EXPECT_EQ(findInterfaceByDriver("peak_usb", sysfs.net()), std::nullopt);
  EXPECT_TRUE(listCanInterfaces(sysfs.net()).empty());
  EXPECT_EQ(describeCanInterfaces(sysfs.net()), "none");
}

// A channel on can0 (index 5, peak_usb) of a fake kernel.
class FakeCan : public ::testing::Test {
 protected:
  FakeCan() : sysfs("chan"), kernel(sysfs) { sysfs.add("can0", 280, 5, "peak_usb"); }

  std::variant<std::unique_ptr<SocketCanChannel>, Error> open(uint32_t bitrate = 500000) {
    return SocketCanChannel::open("can0", bitrate, kernel.host());
  }
  std::unique_ptr<SocketCanChannel> openOk(uint32_t bitrate = 500000) {
    return opened(open(bitrate));
  }
  std::unique_ptr<SocketCanChannel> openOn(const std::string& name) {
    return opened(SocketCanChannel::open(name, 500000, kernel.host()));
  }
  // Adds interface `name` (`driver` "": no parent device) whose driver cannot restart its
  // controller, and opens a channel on it.
  std::unique_ptr<SocketCanChannel> openWithoutRestart(const char* name, int index,
                                                       const char* driver) {
    sysfs.add(name, 280, index, driver);
    kernel.link.restartSupported = false;
    return openOn(name);
  }
  static std::unique_ptr<SocketCanChannel> opened(
      std::variant<std::unique_ptr<SocketCanChannel>, Error> result) {
    if (auto* error = std::get_if<Error>(&result)) {
      ADD_FAILURE() << error->message;
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<SocketCanChannel>>(result));
  }
  static Error errorOf(std::variant<std::unique_ptr<SocketCanChannel>, Error> result) {
    if (auto* error = std::get_if<Error>(&result)) return *error;
    ADD_FAILURE() << "opened";
    return Error{ErrorKind::protocolError, ""};
  }
  // Opens can0 and forgets the requests of the open; then its controller goes bus-off with the
  // carrier kept (as peak_usb's does) and the channel receives the error frame.
  std::unique_ptr<SocketCanChannel> openThenBusOff() {
    auto channel = openOk();
    if (!channel) return nullptr;
    kernel.requests.clear();
    kernel.link.state = CAN_STATE_BUS_OFF;
    kernel.deliverError(CAN_ERR_BUSOFF);
    EXPECT_EQ(channel->receive(), std::nullopt);
    return channel;
  }

  // Receives once, where no frame is to come, and gives the channel's state after it.
  static ChannelState stateAfterNothingReceived(SocketCanChannel& channel) {
    EXPECT_EQ(channel.receive(), std::nullopt);
    return channel.state();
  }
  // The IFLA_CAN attribute (or 0 for up/down, 1000 for a GET) of each netlink request.
  std::vector<int> requestKinds() const {
    std::vector<int> kinds;
    for (const auto& request : kernel.requests) {
      const uint16_t type = request[4] | request[5] << 8;
      kinds.push_back(type == RTM_GETLINK ? 1000 : FakeKernel::canAttributeOf(request));
    }
    return kinds;
  }

  FakeSysfs sysfs;
  FakeKernel kernel;
};

constexpr int kGet = 1000;
constexpr int kUpDown = 0;

TEST_F(FakeCan, FramesBothWays) {
  auto channel = openOk();
  ASSERT_TRUE(channel);
  EXPECT_EQ(kernel.boundIndex, 5);
  EXPECT_EQ(channel->receive(), std::nullopt);

  kernel.deliver(0x181, {0x34, 0x12});
  kernel.deliver(CAN_EFF_FLAG | 0x1234567, {1, 2, 3, 4, 5, 6, 7, 8});
  kernel.deliver(CAN_RTR_FLAG | 0x701, {}, 1);  // remote request for 1 byte
  EXPECT_EQ(toCandump(*channel->receive()), "181#3412");
  EXPECT_EQ(toCandump(*channel->receive()), "01234567#0102030405060708");
  const std::optional<Frame> remote = channel->receive();
  ASSERT_TRUE(remote);
  EXPECT_TRUE(remote->remote);
  EXPECT_EQ(remote->id, 0x701U);
  EXPECT_EQ(remote->length, 1);
  EXPECT_EQ(channel->receive(), std::nullopt);

  for (const char* text : {"601#4018100400000000", "1FFFFFFF#", "701#R1"}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(channel->send(frame(text)), std::nullopt);
    const std::optional<std::vector<uint8_t>> record = kernel.sent();
    ASSERT_TRUE(record);
    ASSERT_EQ(record->size(), sizeof(can_frame));
    can_frame raw{};
    std::memcpy(&raw, record->data(), sizeof raw);
    const Frame sent = frame(text);
    const uint32_t flags = (sent.extended ? CAN_EFF_FLAG : 0U) | (sent.remote ? CAN_RTR_FLAG : 0U);
    EXPECT_EQ(raw.can_id, sent.id | flags);
    EXPECT_EQ(raw.len, sent.length);
    if (!sent.remote) {
      EXPECT_EQ(std::memcmp(raw.data, sent.data.data(), sent.length), 0);
    }
  }
}

TEST_F(FakeCan, ErrorFramesFromTheKernelSetTheState) {
  auto channel = openOk();
  ASSERT_TRUE(channel);
  kernel.deliverError(CAN_ERR_CRTL, CAN_ERR_CRTL_TX_PASSIVE);
  EXPECT_EQ(stateAfterNothingReceived(*channel), ChannelState::errorPassive);
  EXPECT_EQ(channel->errorFrames(), 1U);
  kernel.deliverError(CAN_ERR_CRTL, CAN_ERR_CRTL_ACTIVE);
  kernel.deliver(0x181, {1});
  EXPECT_EQ(toCandump(*channel->receive()), "181#01");  // error frames are not handed out
  EXPECT_EQ(channel->state(), ChannelState::active);
}

TEST_F(FakeCan, RecordsThatAreNoClassicFrameAreSkipped) {
  auto channel = openOk();
  ASSERT_TRUE(channel);
  canfd_frame fd{};
  fd.can_id = 0x123;
  fd.len = 64;
  kernel.deliver(&fd, sizeof fd);  // CAN FD: 72 bytes
  const std::vector<uint8_t> shortRecord(8, 0x11);
  kernel.deliver(shortRecord.data(), shortRecord.size());
  const std::vector<uint8_t> longRecord(200, 0xFF);
  kernel.deliver(longRecord.data(), longRecord.size());
  for (const int len : {9, 15, 255}) kernel.deliver(0x181, {1, 2, 3, 4, 5, 6, 7, 8}, len);
  kernel.deliver(0x182, {7});

  const std::optional<Frame> frame = channel->receive();
  ASSERT_TRUE(frame);
  EXPECT_EQ(toCandump(*frame), "182#07");
  EXPECT_EQ(channel->skippedRecords(), 6U);
  EXPECT_EQ(stateAfterNothingReceived(*channel), ChannelState::active);
}

TEST_F(FakeCan, AnEndlessFloodOfNonFramesDoesNotKeepReceiveFromReturning) {
  SocketCanHost host = kernel.host();
  host.read = [](int, void* data, std::size_t size) -> ssize_t {
    std::memset(data, 0, size);
    return 3;  // never a frame, never empty
  };
  auto opened = SocketCanChannel::open("can0", 500000, host);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SocketCanChannel>>(opened));
  auto& channel = std::get<std::unique_ptr<SocketCanChannel>>(opened);
  EXPECT_EQ(channel->receive(), std::nullopt);  // returns after its share
  EXPECT_GE(channel->skippedRecords(), 100U);
  EXPECT_EQ(channel->state(), ChannelState::active);
}

TEST_F(FakeCan, TheEndOfTheStreamIsALostChannelNotAHang) {
  auto channel = openOk();
  ASSERT_TRUE(channel);
  kernel.closeKernelEnd();
  EXPECT_EQ(stateAfterNothingReceived(*channel), ChannelState::down);
}

struct ErrnoCase {
  int error;
  ErrorKind kind;
  ChannelState after;
  const char* says;
};

// The errno values that say the interface is down or gone, on a send and on a receive alike.
const std::vector<ErrnoCase> kLinkLostErrnos = {
    {ENETDOWN, ErrorKind::connectionLost, ChannelState::down, "can0 is down"},
    {ENXIO, ErrorKind::connectionLost, ChannelState::down, "can0 is gone"},
    {ENODEV, ErrorKind::connectionLost, ChannelState::down, "can0 is gone"},
    {ENETUNREACH, ErrorKind::connectionLost, ChannelState::down, "can0 is down"},
};

// `cases` followed by the errno values of a lost link.
std::vector<ErrnoCase> andLinkLost(std::vector<ErrnoCase> cases) {
  cases.insert(cases.end(), kLinkLostErrnos.begin(), kLinkLostErrnos.end());
  return cases;
}

TEST_F(FakeCan, SendErrorsMapToKindAndState) {
  const std::vector<ErrnoCase> cases = andLinkLost({
      {ENOBUFS, ErrorKind::sendFailed, ChannelState::active,
       "transmit queue of CAN interface can0 is full"},
      {EAGAIN, ErrorKind::sendFailed, ChannelState::active,
       "transmit queue of CAN interface can0 is full"},
      {EIO, ErrorKind::sendFailed, ChannelState::active, "Input/output error"},
  });
  for (const ErrnoCase& c : cases) {
    SCOPED_TRACE(c.error);
    auto channel = openOk();
    ASSERT_TRUE(channel);
    kernel.writeErrors = {c.error};
    const std::optional<Error> error = channel->send(frame("000#0100"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, c.kind);
    EXPECT_NE(error->message.find(c.says), std::string::npos) << error->message;
    EXPECT_EQ(channel->state(), c.after);
    EXPECT_EQ(kernel.sent(), std::nullopt);
  }
}

// A frame that CAN cannot carry is refused before it reaches the kernel, whose answer to it
// would depend on the socket's options.
TEST_F(FakeCan, FramesThatAreNoCanFramesAreNotWritten) {
  auto channel = openOk();
  ASSERT_TRUE(channel);
  Frame longer = frame("181#0102030405060708");
  longer.length = 9;
  Frame wideStandard = frame("7FF#01");
  wideStandard.id = 0x800;
  Frame wideExtended = frame("1FFFFFFF#01");
  wideExtended.id = 0x20000000;
  for (const Frame& invalid : {longer, wideStandard, wideExtended}) {
    SCOPED_TRACE(invalid.id);
    const std::optional<Error> error = channel->send(invalid);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ErrorKind::sendFailed);
    EXPECT_NE(error->message.find("is not a valid CAN frame; can0 did not send it"),
              std::string::npos)
        << error->message;
    EXPECT_EQ(kernel.sent(), std::nullopt);
    EXPECT_EQ(channel->state(), ChannelState::active);
  }
}

TEST_F(FakeCan, ReceiveErrorsMapToTheState) {
  const std::vector<ErrnoCase> cases =
      andLinkLost({{EAGAIN, ErrorKind::sendFailed, ChannelState::active, ""}});
  for (const ErrnoCase& c : cases) {
    SCOPED_TRACE(c.error);
    auto channel = openOk();
    ASSERT_TRUE(channel);
    kernel.readErrors = {c.error};
    EXPECT_EQ(stateAfterNothingReceived(*channel), c.after);
    EXPECT_NE(channel->notice().find(c.says), std::string::npos) << channel->notice();
  }
}

TEST_F(FakeCan, AFullQueueDuringBusOffIsBusOff) {
  kernel.link.admin = false;
  auto channel = openOk();
  ASSERT_TRUE(channel);
  kernel.link.state = CAN_STATE_BUS_OFF;  // the bus-off error frame was lost
  kernel.writeErrors = {ENOBUFS};
  const std::optional<Error> error = channel->send(frame("601#40"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, ErrorKind::busOff);
  EXPECT_NE(error->message.find("sudo ip link set can0 type can restart"), std::string::npos)
      << error->message;
  EXPECT_EQ(channel->busOffCount(), 1U);
}

TEST_F(FakeCan, BusOffIsRestartedWhenTheProgramMay) {
  kernel.link.admin = true;
  auto channel = openThenBusOff();
  ASSERT_TRUE(channel);
  EXPECT_EQ(requestKinds(), (std::vector<int>{kGet, IFLA_CAN_RESTART}));
  EXPECT_EQ(kernel.link.state, static_cast<uint32_t>(CAN_STATE_ERROR_ACTIVE));
  EXPECT_EQ(channel->state(), ChannelState::active);
  EXPECT_EQ(channel->busOffCount(), 1U);
  EXPECT_EQ(channel->send(frame("601#40")), std::nullopt);
  EXPECT_TRUE(kernel.sent());
}

TEST_F(FakeCan, BusOffWithoutPermissionFailsSendsUntilSomeoneRestartsIt) {
  auto channel = openThenBusOff();
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->state(), ChannelState::busOff);

  // The kernel would drop the frame and say it was sent; the channel does not write it.
  const std::optional<Error> error = channel->send(frame("601#40"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, ErrorKind::busOff);
  EXPECT_EQ(kernel.sent(), std::nullopt);
  EXPECT_NE(error->message.find("CAP_NET_ADMIN"), std::string::npos) << error->message;
  EXPECT_NE(error->message.find("Fix: sudo ip link set can0 type can restart."), std::string::npos)
      << error->message;
  EXPECT_EQ(channel->notice().find("Fix: sudo ip link set can0 type can restart."),
            channel->notice().find("Fix:"));

  // Someone runs the command: the kernel restarts the controller and says so.
  kernel.link.state = CAN_STATE_ERROR_ACTIVE;
  kernel.deliverError(CAN_ERR_RESTARTED);
  EXPECT_EQ(stateAfterNothingReceived(*channel), ChannelState::active);
  EXPECT_EQ(channel->send(frame("601#40")), std::nullopt);
  EXPECT_TRUE(kernel.sent());
}

TEST_F(FakeCan, BusOffWithRestartMsIsLeftToTheKernel) {
  kernel.link.admin = true;
  kernel.link.restartMs = 100;
  auto channel = openThenBusOff();
  ASSERT_TRUE(channel);
  EXPECT_EQ(requestKinds(), (std::vector<int>{kGet}));
  EXPECT_EQ(channel->state(), ChannelState::busOff);
  const std::optional<Error> error = channel->send(frame("601#40"));
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("restarts it by itself within 100 ms"), std::string::npos)
      << error->message;
}

void expectTexts(const std::string& message, const std::vector<std::string>& says,
                 const std::vector<std::string>& saysNot) {
  for (const std::string& text : says) {
    EXPECT_NE(message.find(text), std::string::npos) << text << "\n" << message;
  }
  for (const std::string& text : saysNot) {
    EXPECT_EQ(message.find(text), std::string::npos) << text << "\n" << message;
  }
}

// What a driver without restart refuses: the fix texts never propose it.
const std::vector<std::string> kNoRestartCommands = {"type can restart", "RestartSec"};

// Someone else restarts the controller and the "restarted" error frame is lost (or the driver
// sends none): the link says error active again, so the next send looks and goes out.
TEST_F(FakeCan, BusOffWithoutPermissionEndsWhenTheLinkIsActiveAgainWithoutAnErrorFrame) {
  auto channel = openOk();
  ASSERT_TRUE(channel);
  kernel.busOff();
  ASSERT_EQ(stateAfterNothingReceived(*channel), ChannelState::busOff);
  ASSERT_TRUE(channel->send(frame("601#40")));

  kernel.link.state = CAN_STATE_ERROR_ACTIVE;
  kernel.link.carrier = true;
  EXPECT_EQ(channel->send(frame("601#41")), std::nullopt);
  const std::optional<std::vector<uint8_t>> record = kernel.sent();
  ASSERT_TRUE(record);
  can_frame raw{};
  std::memcpy(&raw, record->data(), sizeof raw);
  EXPECT_EQ(raw.data[0], 0x41);
  EXPECT_EQ(channel->state(), ChannelState::active);
  EXPECT_EQ(channel->notice(), "");
}

// Every answer a restart after a bus-off can get, and what the channel makes of it: 0 and
// EBUSY (no longer bus-off) put it back on the bus, EOPNOTSUPP (a driver without restart) makes
// it take the interface down and up, a refusal or any other failure keeps it off the bus with
// the reason and the fix.
TEST_F(FakeCan, EachAnswerToARestartHasItsOutcome) {
  struct Case {
    const char* what;
    int answer;
    std::vector<LinkAction> calls;  // what the channel asked of the link, in order
    ChannelState state;
    std::vector<std::string> says;  // in the refused send's message
    std::vector<std::string> saysNot;
  };
  const std::vector<Case> cases = {
      {"restarted", 0, {LinkAction::restart}, ChannelState::active, {}, {}},
      {"EBUSY: no longer bus-off", EBUSY, {LinkAction::restart}, ChannelState::active, {}, {}},
      {"EOPNOTSUPP: taken down and up",
       EOPNOTSUPP,
       {LinkAction::restart, LinkAction::downUp},
       ChannelState::active,
       {},
       {}},
      {"EPERM: may not",
       EPERM,
       {LinkAction::restart},
       ChannelState::busOff,
       {"can0 is bus-off", "the program may not (that needs CAP_NET_ADMIN)",
        "Fix: sudo ip link set can0 type can restart."},
       {"it failed"}},
      {"EIO: failed",
       EIO,
       {LinkAction::restart},
       ChannelState::busOff,
       {"can0 is bus-off", "it failed: " + canbus::errnoText(EIO),
        "Fix: sudo ip link set can0 type can restart."},
       {"CAP_NET_ADMIN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kernel.link = FakeLink{};
    SocketCanHost host = kernel.host();
    std::vector<LinkAction> calls;
    host.admin = [&](const std::string&, int, LinkAction action, uint32_t) {
      calls.push_back(action);
      const int answer = action == LinkAction::restart ? c.answer : 0;
      if (answer == 0) {  // what a restart or a down and up does to the controller
        kernel.link.state = CAN_STATE_ERROR_ACTIVE;
        kernel.link.carrier = true;
      }
      return LinkActionResult{answer, 0};
    };
    auto channel = opened(SocketCanChannel::open("can0", 500000, host));
    ASSERT_TRUE(channel);
    ASSERT_TRUE(calls.empty());
    kernel.busOff();
    EXPECT_EQ(channel->receive(), std::nullopt);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(channel->state(), c.state);
    EXPECT_EQ(channel->busOffCount(), 1U);
    const std::optional<Error> error = channel->send(frame("601#40"));
    if (c.state == ChannelState::active) {
      EXPECT_FALSE(error) << error->message;
      EXPECT_TRUE(kernel.sent());
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ErrorKind::busOff);
    EXPECT_EQ(kernel.sent(), std::nullopt);
    expectTexts(error->message, c.says, c.saysNot);
  }
}

TEST_F(FakeCan, BusOffOnADriverWithoutRestartSaysDownAndUp) {
  auto channel = openWithoutRestart("can1", 7, "gs_usb");
  ASSERT_TRUE(channel);
  kernel.busOff();
  channel->receive();
  const std::optional<Error> error = channel->send(frame("601#40"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, ErrorKind::busOff);
  expectTexts(error->message,
              {"can1 is bus-off", "CAP_NET_ADMIN",
               "Fix: sudo ip link set can1 down; sudo ip link set can1 up."},
              kNoRestartCommands);
}

// Drivers without restart as the kernel shows them, each on an interface of its own.
struct NoRestartCase {
  const char* what;
  const char* name;
  int index;
  const char* driver;  // "": no parent device
  std::vector<int> requests;
};

TEST_F(FakeCan, ADriverWithoutRestartIsTakenDownAndUpWhenTheProgramMay) {
  const std::vector<NoRestartCase> cases = {
      {"slcan: no parent device", "slcan0", 6, "", {kGet, kUpDown, kUpDown}},
      {"gs_usb", "can1", 7, "gs_usb", {kGet, kUpDown, kUpDown}},
      {"restart refused", "can2", 8, "peak_usb", {kGet, IFLA_CAN_RESTART, kUpDown, kUpDown}},
  };
  for (const NoRestartCase& c : cases) {
    SCOPED_TRACE(c.what);
    kernel.link = FakeLink{};
    kernel.link.admin = true;
    auto channel = openWithoutRestart(c.name, c.index, c.driver);
    ASSERT_TRUE(channel);
    kernel.requests.clear();
    kernel.busOff();
    // The down/up leaves ENETDOWN on the socket; the same receive() reads it as no loss.
    EXPECT_EQ(channel->receive(), std::nullopt);
    EXPECT_EQ(requestKinds(), c.requests);
    EXPECT_EQ(kernel.socketError, 0);
    EXPECT_TRUE(kernel.link.carrier);
    EXPECT_EQ(channel->state(), ChannelState::active);
    EXPECT_EQ(channel->busOffCount(), 1U);
    EXPECT_EQ(channel->send(frame("601#40")), std::nullopt);
    EXPECT_TRUE(kernel.sent());
    // An ENETDOWN after that is someone else's: the channel is down.
    kernel.readErrors = {ENETDOWN};
    EXPECT_EQ(stateAfterNothingReceived(*channel), ChannelState::down);
  }
}

TEST_F(FakeCan, AControllerWithoutCarrierStaysOffTheBusUntilTakenDownAndUp) {
  auto channel = openWithoutRestart("slcan0", 6, "");
  ASSERT_TRUE(channel);
  kernel.busOff();
  EXPECT_EQ(channel->receive(), std::nullopt);
  // The adapter says error active again; the carrier stays off, and so does the channel.
  kernel.activeAgain();
  EXPECT_EQ(stateAfterNothingReceived(*channel), ChannelState::busOff);

  // Frames still arrive: they end nothing and ask the kernel nothing.
  const std::size_t asked = kernel.requests.size();
  for (int i = 0; i < 5; ++i) kernel.deliver(0x181, {1});
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(channel->receive());
  EXPECT_EQ(kernel.requests.size(), asked);
  EXPECT_EQ(channel->state(), ChannelState::busOff);

  std::optional<Error> error = channel->send(frame("601#40"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, ErrorKind::busOff);
  EXPECT_EQ(kernel.sent(), std::nullopt);
  expectTexts(error->message,
              {"slcan0 is up but has no carrier", "CAP_NET_ADMIN",
               "Fix: sudo ip link set slcan0 down; sudo ip link set slcan0 up."},
              kNoRestartCommands);
  EXPECT_EQ(channel->notice(), error->message.substr(0, channel->notice().size()));

  // Given the right, the next send takes it down and up; the ENETDOWN that leaves on the socket
  // fails the first write, which is written again.
  kernel.link.admin = true;
  EXPECT_EQ(channel->send(frame("601#40")), std::nullopt);
  EXPECT_TRUE(kernel.sent());
  EXPECT_EQ(channel->state(), ChannelState::active);
  kernel.writeErrors = {ENETDOWN};
  error = channel->send(frame("601#40"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, ErrorKind::connectionLost);
  EXPECT_EQ(channel->state(), ChannelState::down);
}

TEST_F(FakeCan, AnInterfaceUpWithoutCarrierAtOpenIsTakenDownAndUpOrNamesTheCommands) {
  sysfs.add("slcan0", 280, 6, "");
  kernel.link.restartSupported = false;
  kernel.link.carrier = false;
  const Error error = errorOf(SocketCanChannel::open("slcan0", 500000, kernel.host()));
  EXPECT_EQ(error.kind, ErrorKind::busOff);
  expectTexts(error.message,
              {"CAN interface slcan0 is up but has no carrier", "CAP_NET_ADMIN",
               "Fix: sudo ip link set slcan0 down; sudo ip link set slcan0 up."},
              kNoRestartCommands);

  kernel.link.admin = true;
  kernel.requests.clear();
  auto channel = openOn("slcan0");
  ASSERT_TRUE(channel);
  EXPECT_EQ(requestKinds(), (std::vector<int>{kGet, kUpDown, kUpDown}));
  EXPECT_TRUE(kernel.link.carrier);
  EXPECT_EQ(channel->send(frame("601#40")), std::nullopt);
  EXPECT_TRUE(kernel.sent());
}

TEST_F(FakeCan, OnlyControllersAreJudgedByTheirCarrier) {
  for (const char* kind : {"vcan", ""}) {
    SCOPED_TRACE(kind);
    kernel.link = FakeLink{};
    kernel.link.kind = kind;
    kernel.link.carrier = false;
    kernel.requests.clear();
    auto channel = openOk();
    ASSERT_TRUE(channel);
    EXPECT_EQ(requestKinds(), (std::vector<int>{kGet}));
    EXPECT_EQ(channel->send(frame("601#40")), std::nullopt);
    EXPECT_TRUE(kernel.sent());
  }
}

TEST_F(FakeCan, AnInterfaceFoundBusOffAtOpenIsRestartedOrNamesTheCommand) {
  kernel.link.state = CAN_STATE_BUS_OFF;
  const Error error = errorOf(open());
  EXPECT_EQ(error.kind, ErrorKind::busOff);
  EXPECT_NE(error.message.find("can0 is bus-off"), std::string::npos) << error.message;
  EXPECT_NE(error.message.find("Fix: sudo ip link set can0 type can restart."), std::string::npos)
      << error.message;

  kernel.link.admin = true;
  kernel.requests.clear();
  auto channel = openOk();
  ASSERT_TRUE(channel);
  EXPECT_EQ(requestKinds(), (std::vector<int>{kGet, IFLA_CAN_RESTART}));
  EXPECT_EQ(channel->state(), ChannelState::active);
}

TEST_F(FakeCan, TheBitRateIsSetApartFromRestartMs) {
  kernel.link.admin = true;
  kernel.link.bitrate = 250000;
  auto channel = openOk();
  ASSERT_TRUE(channel);
  EXPECT_EQ(requestKinds(),
            (std::vector<int>{kGet, kUpDown, IFLA_CAN_BITTIMING, IFLA_CAN_RESTART_MS, kUpDown}));
  EXPECT_EQ(kernel.link.bitrate, 500000U);
  EXPECT_EQ(kernel.link.restartMs, kRestartMs);
  EXPECT_TRUE(kernel.link.up);
  EXPECT_EQ(channel->notice(), "");
}

TEST_F(FakeCan, ADriverThatRefusesRestartMsStillGetsItsBitRate) {
  kernel.link.admin = true;
  kernel.link.restartSupported = false;
  kernel.link.bitrate = std::nullopt;
  auto channel = openOk();
  ASSERT_TRUE(channel);
  EXPECT_EQ(kernel.link.bitrate, 500000U);
  EXPECT_TRUE(kernel.link.up);
  EXPECT_NE(channel->notice().find("restart-ms refused"), std::string::npos) << channel->notice();
}

// A kernel that refuses restart-ms with EINVAL (as some drivers' checks do) still gives the
// interface its bit rate and opens it, with the notice; so does the link helper's answer that
// says so ("done restart-ms 22").
TEST_F(FakeCan, RestartMsRefusedWithEinvalStillOpensAtTheBitRateWithTheNotice) {
  kernel.link.admin = true;
  kernel.link.bitrate = 250000;
  kernel.link.restartMsRefusal = EINVAL;
  auto channel = openOk();
  ASSERT_TRUE(channel);
  EXPECT_EQ(kernel.link.bitrate, 500000U);
  EXPECT_TRUE(kernel.link.up);
  EXPECT_NE(channel->notice().find("restart-ms refused: Invalid argument"), std::string::npos)
      << channel->notice();

  const std::filesystem::path helper =
      std::filesystem::temp_directory_path() / ("canlink-einval-" + std::to_string(::getpid()));
  std::ofstream(helper) << "#!/bin/sh\nprintf 'done restart-ms 22\\n'\n";
  std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
  kernel.link = FakeLink{};
  kernel.link.bitrate = 250000;
  SocketCanHost host = kernel.host();
  host.admin = helperLinkAdmin(helper.string());
  auto throughHelper = opened(SocketCanChannel::open("can0", 500000, host));
  std::filesystem::remove(helper);
  ASSERT_TRUE(throughHelper);
  EXPECT_NE(throughHelper->notice().find("restart-ms refused: Invalid argument"),
            std::string::npos)
      << throughHelper->notice();
}

// A link helper that is there but not used (its place is open to others) is named, with why,
// in every refusal that it could have spared.
TEST_F(FakeCan, EveryRefusalSaysWhyTheLinkHelperWasNotUsed) {
  const std::string why =
      "the link helper /tmp/libexec/rq730calib/canlink is not used: /tmp is writable by others "
      "(mode 1777)";
  struct Case {
    const char* what;
    void (*setUp)(FakeLink&);
  };
  const std::vector<Case> cases = {
      {"wrong bit rate", [](FakeLink& l) { l.bitrate = 250000; }},
      {"no bit rate", [](FakeLink& l) { l.bitrate = std::nullopt; }},
      {"down", [](FakeLink& l) { l.up = false; }},
      {"bus-off", [](FakeLink& l) { l.state = CAN_STATE_BUS_OFF; }},
      {"no carrier", [](FakeLink& l) { l.carrier = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kernel.link = FakeLink{};
    c.setUp(kernel.link);
    SocketCanHost host = kernel.host();
    host.helperNotUsed = why;
    const Error error = errorOf(SocketCanChannel::open("can0", 500000, host));
    EXPECT_NE(error.message.find("the program may not (that needs CAP_NET_ADMIN; " + why + ")"),
              std::string::npos)
        << error.message;
  }
}

struct RefusedCase {
  const char* what;
  std::function<void(FakeLink&)> setUp;
  ErrorKind kind;
  std::vector<std::string> says;
  std::vector<std::string> saysNot;
};

TEST_F(FakeCan, WhatTheProgramMayNotFixIsSaidWithItsFix) {
  const std::vector<RefusedCase> cases = {
      {"wrong bit rate",
       [](FakeLink& l) { l.bitrate = 250000; },
       ErrorKind::bitrateMismatch,
       {"can0 runs at 250000 bit/s, but 500000 bit/s is needed", "CAP_NET_ADMIN",
        "Fix: sudo ip link set can0 down; sudo ip link set can0 type can bitrate 500000; sudo ip "
        "link set can0 up.",
        "[CAN] BitRate=500K RestartSec=100ms",
        "join the group dialout (sudo adduser $USER dialout"},
       {"restart-ms 100;", "Run as root", "&&", "setcap"}},
      {"re-plugged: no bit rate, down",
       [](FakeLink& l) {
         l.bitrate = std::nullopt;
         l.up = false;
       },
       ErrorKind::permissionDenied,
       {"can0 has no bit rate yet", "sudo ip link set can0 type can bitrate 500000",
        "80-can0.network"},
       {"Run as root"}},
      {"down",
       [](FakeLink& l) { l.up = false; },
       ErrorKind::permissionDenied,
       {"can0 is down", "Fix: sudo ip link set can0 up.", "[Match] Name=can0"},
       {"bitrate 500000;"}},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    kernel.link = FakeLink{};
    c.setUp(kernel.link);
    const Error error = errorOf(open());
    EXPECT_EQ(error.kind, c.kind);
    for (const std::string& text : c.says) {
      EXPECT_NE(error.message.find(text), std::string::npos) << text << "\n" << error.message;
    }
    for (const std::string& text : c.saysNot) {
      EXPECT_EQ(error.message.find(text), std::string::npos) << text << "\n" << error.message;
    }
  }
}

// Without CAP_NET_ADMIN the link helper makes the changes, step for step what the process
// would make itself; where it refuses (a user outside its group), the texts are the same as
// without it.
TEST_F(FakeCan, WithoutTheCapabilityTheLinkHelperMakesTheSameChanges) {
  struct Call {
    std::string name;
    LinkAction action;
    uint32_t bitrate;
    bool operator==(const Call&) const = default;
  };
  struct Case {
    const char* what;
    std::function<void(FakeLink&)> setUp;
    Call expected;
  };
  const std::vector<Case> cases = {
      {"wrong bit rate",
       [](FakeLink& l) { l.bitrate = 250000; },
       {"can0", LinkAction::setBitrate, 500000}},
      {"down", [](FakeLink& l) { l.up = false; }, {"can0", LinkAction::bringUp, 0}},
      {"bus-off",
       [](FakeLink& l) { l.state = CAN_STATE_BUS_OFF; },
       {"can0", LinkAction::restart, 0}},
      {"no carrier", [](FakeLink& l) { l.carrier = false; }, {"can0", LinkAction::downUp, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kernel.link = FakeLink{};
    c.setUp(kernel.link);
    SocketCanHost host = kernel.host();
    std::vector<Call> calls;
    // The helper holds the capability: the fake kernel lets its requests through.
    host.admin = [&](const std::string& name, int index, LinkAction action, uint32_t bitrate) {
      calls.push_back({name, action, bitrate});
      kernel.link.admin = true;
      NetlinkClient netlink(host.netlink);
      const LinkActionResult result = performLinkAction(netlink, index, action, bitrate);
      kernel.link.admin = false;
      return result;
    };
    auto channel = opened(SocketCanChannel::open("can0", 500000, host));
    ASSERT_TRUE(channel);
    EXPECT_EQ(calls, std::vector<Call>{c.expected});
    EXPECT_EQ(kernel.link.bitrate, 500000U);
    EXPECT_TRUE(kernel.link.up);
    EXPECT_TRUE(kernel.link.carrier);
    EXPECT_EQ(kernel.link.state, static_cast<uint32_t>(CAN_STATE_ERROR_ACTIVE));

    // A user outside the helper's group: the helper cannot be run, as if the process had asked.
    kernel.link = FakeLink{};
    c.setUp(kernel.link);
    const Error alone = errorOf(open());
    host.admin = [](const std::string&, int, LinkAction, uint32_t) {
      return LinkActionResult{EPERM, 0};
    };
    const Error refused = errorOf(SocketCanChannel::open("can0", 500000, host));
    EXPECT_EQ(refused.kind, alone.kind);
    EXPECT_EQ(refused.message, alone.message);
  }
}

TEST_F(FakeCan, AMissingInterfaceNamesNoRoot) {
  const Error error = errorOf(SocketCanChannel::open("can7", 500000, kernel.host()));
  EXPECT_EQ(error.kind, ErrorKind::noSuchInterface);
  EXPECT_NE(error.message.find("can7 does not exist (CAN interfaces here: can0 (peak_usb))"),
            std::string::npos)
      << error.message;
  EXPECT_NE(error.message.find("Plug in the adapter"), std::string::npos) << error.message;
  EXPECT_EQ(error.message.find("sudo"), std::string::npos) << error.message;
  EXPECT_EQ(error.message.find("root"), std::string::npos) << error.message;
}

TEST_F(FakeCan, MalformedNetlinkAnswersAtOpenAreAClearError) {
  for (const std::variant<std::vector<uint8_t>, int>& answer :
       std::vector<std::variant<std::vector<uint8_t>, int>>{std::vector<uint8_t>(3, 0xAB),
                                                            std::vector<uint8_t>{}, ETIMEDOUT}) {
    kernel.scripted = {answer};
    const Error error = errorOf(open());
    EXPECT_EQ(error.kind, ErrorKind::notSupported);
    EXPECT_NE(error.message.find("cannot be read over netlink"), std::string::npos)
        << error.message;
  }
  kernel.scripted = {test_kit::errorAnswer(1, ENODEV)};
  EXPECT_EQ(errorOf(open()).kind, ErrorKind::noSuchInterface);  // gone between two calls
}

TEST_F(FakeCan, ReplugWithANewIndexIsOpenedAgain) {
  kernel.link.admin = true;
  auto channel = openOk();
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->index(), 5);

  // Unplugged: the socket says ENODEV, the interface is gone.
  kernel.readErrors = {ENODEV};
  channel->receive();
  EXPECT_EQ(channel->state(), ChannelState::down);
  sysfs.remove("can0");
  EXPECT_EQ(errorOf(open()).kind, ErrorKind::noSuchInterface);

  // Plugged in again: a new index, down, without bit timing.
  sysfs.add("can0", 280, 9, "peak_usb");
  kernel.link.up = false;
  kernel.link.bitrate = std::nullopt;
  kernel.requests.clear();
  channel = openOk();
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->index(), 9);
  EXPECT_EQ(kernel.boundIndex, 9);
  for (const auto& request : kernel.requests) {
    EXPECT_EQ(request[20], 9) << "a request for another interface";  // ifinfomsg.ifi_index
  }
  EXPECT_EQ(kernel.link.bitrate, 500000U);
  EXPECT_TRUE(kernel.link.up);
}

TEST_F(FakeCan, TheAdapterIsFoundByItsDriverAtEveryOpenAndNoOtherOne) {
  sysfs.remove("can0");
  sysfs.add("can0", 280, 3, "gs_usb");
  sysfs.add("can1", 280, 4, "peak_usb");
  auto opened = SocketCanChannel::openByDriver("peak_usb", 500000, kernel.host());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SocketCanChannel>>(opened));
  EXPECT_EQ(std::get<std::unique_ptr<SocketCanChannel>>(opened)->name(), "can1");
  EXPECT_EQ(kernel.boundIndex, 4);

  // Re-plugged under another name.
  sysfs.remove("can1");
  sysfs.add("can2", 280, 8, "peak_usb");
  opened = SocketCanChannel::openByDriver("peak_usb", 500000, kernel.host());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SocketCanChannel>>(opened));
  EXPECT_EQ(std::get<std::unique_ptr<SocketCanChannel>>(opened)->name(), "can2");
  EXPECT_EQ(kernel.boundIndex, 8);

  // Unplugged, and another adapter took its old name: that one is not opened.
  sysfs.remove("can2");
  sysfs.remove("can0");
  sysfs.add("can1", 280, 10, "gs_usb");
  kernel.boundIndex = 0;
  opened = SocketCanChannel::openByDriver("peak_usb", 500000, kernel.host());
  ASSERT_TRUE(std::holds_alternative<Error>(opened));
  const Error& error = std::get<Error>(opened);
  EXPECT_EQ(error.kind, ErrorKind::noSuchInterface);
  EXPECT_NE(error.message.find("No CAN interface with kernel driver peak_usb (a PEAK PCAN-USB "
                               "adapter) is there (CAN interfaces here: can1 (gs_usb))"),
            std::string::npos)
      << error.message;
  EXPECT_EQ(kernel.boundIndex, 0);
  EXPECT_TRUE(kernel.requests.size() == 2U) << "netlink touched another adapter";
}

TEST(CanFixTest, NetworkdBitRates) {
  EXPECT_EQ(networkdBitrate(500000), "500K");
  EXPECT_EQ(networkdBitrate(1000000), "1M");
  EXPECT_EQ(networkdBitrate(33333), "33333");
}

}  // namespace
}  // namespace canbus
