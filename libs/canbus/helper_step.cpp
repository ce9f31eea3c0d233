#include "canbus/helper_step.h"

#include <signal.h>

#include <array>

namespace canbus {
namespace {

// Ignores the signals that end a program from a terminal or a plain kill, for its lifetime.
// Only for a single-threaded process such as the helper: dispositions belong to the process.
class TerminationSignalsIgnored {
 public:
  TerminationSignalsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      saved_[i] = ::sigaction(kSignals[i], &ignore, &before_[i]) == 0;
    }
  }
  ~TerminationSignalsIgnored() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (saved_[i]) ::sigaction(kSignals[i], &before_[i], nullptr);
    }
  }
  TerminationSignalsIgnored(const TerminationSignalsIgnored&) = delete;
  TerminationSignalsIgnored& operator=(const TerminationSignalsIgnored&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> before_{};
  std::array<bool, 3> saved_{};
};

}  // namespace

LinkActionResult performHelperStep(NetlinkClient& netlink, int index, LinkAction action,
                                   uint32_t bitrate) {
  const TerminationSignalsIgnored ignored;
  return performLinkAction(netlink, index, action, bitrate);
}

}  // namespace canbus
