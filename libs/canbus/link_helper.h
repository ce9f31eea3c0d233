// The privileged link helper: a small program of the package (tools/canlink), the only one that
// ever holds CAP_NET_ADMIN, which does one LinkAction on one CAN interface. The library runs it
// when it lacks the capability itself: from a fixed path, with an empty environment, stdin and
// stderr on /dev/null, its arguments checked; it answers on stdout.
//   canlink IF bitrate RATE | up | restart | down-up
// Exit 0: done, one line "done" or, when a driver refused restart-ms, "done restart-ms ERRNO".
// Exit 1: the kernel refused a step, "refused ERRNO". Exit 2: usage (nothing done). Exit 3: no
// such interface, or not a CAN interface (nothing done).
#pragma once

#include <sys/types.h>

#include <chrono>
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

// Each step of the helper has this long, its answer and its end included; a helper that has not
// ended by then is killed and the step gives EPROTO.
inline constexpr std::chrono::milliseconds kHelperTimeout{10000};

// Runs the helper at `path` for each step, whatever lies there: for a path that was checked
// (linkHelperAdmin) or a test's stand-in.
LinkAdmin helperLinkAdmin(std::string path, std::chrono::milliseconds timeout = kHelperTimeout);

// Whether this process holds CAP_NET_ADMIN in its effective set.
bool holdsNetAdmin();

// Who makes the changes, and when a helper is there but not used, why.
struct LinkHelperChoice {
  LinkAdmin admin;
  std::string notUsed;  // e.g. "the link helper /tmp/libexec/rq730calib/canlink is not used:
                        // /tmp is writable by others (mode 1777)"
};

// The helper when this process lacks CAP_NET_ADMIN (`privileged`) and a helper is at
// `helperPath` in a place it trusts (checkHelperPlace, with `owner` the owner of the library
// that names it) that this user may run; the place is checked again before each step. Else no
// admin (empty): the process makes the changes itself, and where it may not, the kernel refuses
// with EPERM and the texts say what to do, and why the helper was not used when it is there.
LinkHelperChoice linkHelperAdmin(const std::string& helperPath, uid_t owner,
                                 bool privileged = holdsNetAdmin());

}  // namespace canbus
