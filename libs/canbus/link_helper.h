// The privileged link helper: a small program of the package (tools/canlink), the only one that
// ever holds CAP_NET_ADMIN, which does one LinkAction on one CAN interface. The library runs it
// when it lacks the capability itself: from a fixed path, with an empty environment, stdin and
// stderr on /dev/null, its arguments checked; it answers on stdout.
//   canlink IF bitrate RATE | up | restart | down-up
// Exit 0: done, one line "done" or, when a driver refused restart-ms, "done restart-ms ERRNO".
// Exit 1: the kernel refused a step, "refused ERRNO". Exit 2: usage (nothing done). Exit 3: no
// such interface, or not a CAN interface (nothing done).
#pragma once

#include <string>
#include <string_view>

#include "canbus/link_actions.h"

namespace canbus {

inline constexpr int kHelperDone = 0;
inline constexpr int kHelperRefused = 1;
inline constexpr int kHelperUsage = 2;
inline constexpr int kHelperNotCan = 3;

// The answer line for a result (what the helper prints) and back. A helper that ended another
// way (a signal, another code, an answer that makes no sense) gives EPROTO; usage gives EINVAL,
// "not a CAN interface" ENODEV, so that the library's texts need no new cases.
std::string helperAnswer(const LinkActionResult& result);
LinkActionResult parseHelperResult(int exitCode, std::string_view answer);

// Runs the helper at `path` for each step.
LinkAdmin helperLinkAdmin(std::string path);

// Whether this process holds CAP_NET_ADMIN in its effective set.
bool holdsNetAdmin();

// The helper when this process lacks CAP_NET_ADMIN (`privileged`) and a helper is at
// `helperPath` that this user may run; else none (empty): the process makes the changes itself,
// and where it may not, the kernel refuses with EPERM and the texts say what to do.
LinkAdmin linkHelperAdmin(const std::string& helperPath, bool privileged = holdsNetAdmin());

}  // namespace canbus
