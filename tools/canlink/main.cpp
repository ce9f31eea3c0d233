// canlink: the privileged link helper. The package gives it CAP_NET_ADMIN and lets only root and
// the group dialout run it; the driver library runs it when it lacks the capability itself. It
// does exactly one change to one CAN interface and nothing else, and trusts nothing it is given:
// its environment is cleared, descriptors other than 0..2 are closed, the interface must be a
// CAN interface (ARPHRD_CAN, asked of the kernel), the action one of four, the bit rate one of
// CiA 301's. While it takes the interface down and up it ignores SIGINT, SIGTERM and SIGHUP, so
// that it never leaves the interface down (helper_step.h). No Qt, no libraries of the package (it
// is linked statically against them).
//
//   canlink IF bitrate RATE    down, the bit rate, restart-ms 100 where the driver allows, up
//   canlink IF up              bring it up
//   canlink IF restart         restart a bus-off controller
//   canlink IF down-up         take it down and up (ends a bus-off where the driver has no restart)
//
// The answer is one line on stdout, for the library: "done", "done restart-ms ERRNO" (the driver
// refused restart-ms; the rate is set) or "refused ERRNO"; a message for people goes to stderr.
// Exit codes: 0 done, 1 the kernel refused a step, 2 usage, 3 no such interface or no CAN one.
#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "canbus/can_netlink.h"
#include "canbus/helper_step.h"
#include "canbus/link_actions.h"
#include "canbus/link_helper.h"
#include "canbus/unique_fd.h"

namespace {

constexpr unsigned kArphrdCan = 280;

constexpr const char* kUsage =
    "usage: canlink IF bitrate RATE | up | restart | down-up\n"
    "  RATE: 10000, 20000, 50000, 125000, 250000, 500000, 800000 or 1000000\n";

int usage(const char* problem) {
  std::fprintf(stderr, "canlink: %s\n%s", problem, kUsage);
  return canbus::kHelperUsage;
}

// Whatever the caller left open beyond stdin, stdout and stderr is not the helper's business.
void closeInheritedDescriptors() {
  if (::close_range(3, ~0U, 0) == 0) return;
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd) {
    ::close(static_cast<int>(fd));
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::clearenv();
  closeInheritedDescriptors();
  if (argc < 3 || argc > 4) return usage("wrong number of arguments");
  const std::string name = argv[1];
  if (!canbus::isValidInterfaceName(name)) return usage("not an interface name");
  const auto action = canbus::parseLinkAction(argv[2]);
  if (!action) return usage("unknown action");
  uint32_t bitrate = 0;
  if (*action == canbus::LinkAction::setBitrate) {
    if (argc != 4) return usage("bitrate needs RATE");
    const std::string_view text = argv[3];
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bitrate);
    if (ec != std::errc() || end != text.data() + text.size() || !canbus::isCiaBitrate(bitrate)) {
      return usage("RATE is not a CiA 301 bit rate");
    }
  } else if (argc != 3) {
    return usage("only bitrate takes a value");
  }

  const int index = static_cast<int>(::if_nametoindex(name.c_str()));
  if (index <= 0) {
    std::fprintf(stderr, "canlink: there is no interface %s\n", name.c_str());
    return canbus::kHelperNotCan;
  }
  canbus::NetlinkClient netlink;
  const std::variant<canbus::LinkInfo, int> link = netlink.readLink(index);
  if (const int* error = std::get_if<int>(&link)) {
    std::fprintf(stderr, "canlink: cannot read interface %s: %s\n", name.c_str(),
                 canbus::netlinkErrorText(*error).c_str());
    std::fputs(canbus::helperAnswer({*error, 0}).c_str(), stdout);
    return canbus::kHelperRefused;
  }
  if (std::get<canbus::LinkInfo>(link).type != kArphrdCan) {
    std::fprintf(stderr, "canlink: %s is not a CAN interface; it changes CAN interfaces only\n",
                 name.c_str());
    return canbus::kHelperNotCan;
  }
  const canbus::LinkActionResult result =
      canbus::performHelperStep(netlink, index, *action, bitrate);
  std::fputs(canbus::helperAnswer(result).c_str(), stdout);
  if (result.error != 0) {
    std::fprintf(stderr, "canlink: %s %s: %s\n", name.c_str(), argv[2],
                 canbus::netlinkErrorText(result.error).c_str());
    return canbus::kHelperRefused;
  }
  return canbus::kHelperDone;
}
