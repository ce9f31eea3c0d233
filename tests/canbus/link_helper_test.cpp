// The privileged link helper, from both sides: how the library runs it (a stand-in script that
// records what it was given and answers as told) and what the real canlink refuses.
#include "canbus/link_helper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "canbus/helper_place.h"

namespace canbus {
namespace {

namespace fs = std::filesystem;

TEST(LinkHelperAnswer, IsReadAsTheHelperMeantIt) {
  struct Case {
    int exitCode;
    const char* answer;
    LinkActionResult result;
  };
  const std::vector<Case> cases = {
      {0, "done\n", {0, 0}},
      {0, "done restart-ms 95\n", {0, EOPNOTSUPP}},
      {1, "refused 1\n", {EPERM, 0}},
      {1, "refused 19", {ENODEV, 0}},
      {2, "", {EINVAL, 0}},
      {3, "", {ENODEV, 0}},
      // What makes no sense is no success.
      {0, "", {EPROTO, 0}},
      {0, "done restart-ms x\n", {EPROTO, 0}},
      {1, "refused 0\n", {EPROTO, 0}},
      {1, "refused 99999\n", {EPROTO, 0}},
      {1, "refused -1\n", {EPROTO, 0}},
      {1, "", {EPROTO, 0}},
      {4, "done\n", {EPROTO, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.exitCode) + " " + c.answer);
    EXPECT_EQ(parseHelperResult(c.exitCode, c.answer), c.result);
  }
  for (const LinkActionResult result :
       {LinkActionResult{0, 0}, LinkActionResult{0, EINVAL}, LinkActionResult{EBUSY, 0}}) {
    EXPECT_EQ(
        parseHelperResult(result.error == 0 ? kHelperDone : kHelperRefused, helperAnswer(result)),
        result);
  }
}

// A stand-in helper: a shell script that writes its arguments, its environment and its stdin
// to files beside it, then prints `answer` and exits with `exitCode`. It lies below the test's
// build directory, a place the library trusts unless the build tree itself lies in a place open
// to others (then the tests of the library's choice are skipped and say why).
class StandInHelper : public ::testing::Test {
 protected:
  StandInHelper() {
    dir_ = fs::path(CANBUS_TEST_DIR) / ("canlink-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~StandInHelper() override { fs::remove_all(dir_); }

  std::string write(const std::string& answer, int exitCode) {
    const fs::path script = dir_ / "canlink";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a in \"$@\"; do echo \"$a\"; done >'" << file("args") << "'\n"
                          << "env >'" << file("env") << "'\n"
                          << "cat >'" << file("stdin") << "'\n"
                          << "printf '" << answer << "'\n"
                          << "exit " << exitCode << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }
  std::string read(const std::string& name) const {
    std::ifstream in(file(name));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool ran() const { return fs::exists(dir_ / "args"); }

  fs::path dir_;
};

TEST_F(StandInHelper, RunsWithTheCheckedArgumentsAnEmptyEnvironmentAndNoInput) {
  const LinkAdmin admin = helperLinkAdmin(write("done restart-ms 95\\n", 0));
  EXPECT_EQ(admin("can0", 5, LinkAction::setBitrate, 500000), (LinkActionResult{0, EOPNOTSUPP}));
  EXPECT_EQ(read("args"), "can0\nbitrate\n500000\n");
  // sh itself puts PWD (and perhaps SHLVL, _) into its environment; nothing of ours is there.
  EXPECT_EQ(read("env").find("PATH="), std::string::npos) << read("env");
  EXPECT_EQ(read("env").find("HOME="), std::string::npos) << read("env");
  EXPECT_EQ(read("stdin"), "");

  fs::remove(file("args"));
  const LinkAdmin downUp = helperLinkAdmin(write("refused 95\\n", 1));
  EXPECT_EQ(downUp("slcan0", 7, LinkAction::downUp, 0), (LinkActionResult{EOPNOTSUPP, 0}));
  EXPECT_EQ(read("args"), "slcan0\ndown-up\n");
}

TEST_F(StandInHelper, RefusesWhatItMayNotHandOnWithoutRunningIt) {
  const LinkAdmin admin = helperLinkAdmin(write("done\\n", 0));
  EXPECT_EQ(admin("can0 up; id", 5, LinkAction::bringUp, 0).error, ENODEV);
  EXPECT_EQ(admin("../x", 5, LinkAction::bringUp, 0).error, ENODEV);
  EXPECT_EQ(admin("", 5, LinkAction::bringUp, 0).error, ENODEV);
  EXPECT_EQ(admin("can0", 5, LinkAction::setBitrate, 33333).error, EINVAL);
  EXPECT_FALSE(ran());
}

TEST_F(StandInHelper, OneThatCannotRunOrDiesIsNoSuccess) {
  // Not there, or not this user's to run (not in the group): as if the process had asked.
  EXPECT_EQ(helperLinkAdmin(file("missing"))("can0", 5, LinkAction::bringUp, 0).error, EPERM);
  const std::string script = write("done\\n", 0);
  fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(helperLinkAdmin(script)("can0", 5, LinkAction::bringUp, 0).error, EPERM);
  std::ofstream(script) << "#!/bin/sh\nkill -9 $$\n";
  fs::permissions(script, fs::perms::owner_all);
  EXPECT_EQ(helperLinkAdmin(script)("can0", 5, LinkAction::bringUp, 0).error, EPROTO);
}

TEST_F(StandInHelper, IsUsedOnlyWithoutTheCapabilityAndWhenThisUserMayRunIt) {
  const std::string script = write("done\\n", 0);
  if (const std::string problem = checkHelperPlace(script, ::geteuid()).problem; !problem.empty()) {
    GTEST_SKIP() << "the build directory is no trusted place: " << problem;
  }
  const uid_t owner = ::geteuid();
  EXPECT_TRUE(static_cast<bool>(linkHelperAdmin(script, owner, false).admin));
  EXPECT_FALSE(static_cast<bool>(linkHelperAdmin(script, owner, true).admin));
  EXPECT_FALSE(static_cast<bool>(linkHelperAdmin(file("missing"), owner, false).admin));
  EXPECT_FALSE(static_cast<bool>(linkHelperAdmin("", owner, false).admin));
  EXPECT_EQ(linkHelperAdmin(file("missing"), owner, false).notUsed, "");
  linkHelperAdmin(script, owner, false).admin("can0", 5, LinkAction::restart, 0);
  EXPECT_EQ(read("args"), "can0\nrestart\n");
}

// A helper in a place another user can change is not run, and the refusal says why: at the
// choice, and again at a step after the place was opened to others.
TEST_F(StandInHelper, IsNotRunFromAPlaceOthersCanChange) {
  const std::string script = write("done\\n", 0);
  if (const std::string problem = checkHelperPlace(script, ::geteuid()).problem; !problem.empty()) {
    GTEST_SKIP() << "the build directory is no trusted place: " << problem;
  }
  const uid_t owner = ::geteuid();
  const LinkHelperChoice chosen = linkHelperAdmin(script, owner, false);
  ASSERT_TRUE(static_cast<bool>(chosen.admin));
  fs::permissions(dir_, fs::perms(0777));
  const LinkHelperChoice refused = linkHelperAdmin(script, owner, false);
  EXPECT_FALSE(static_cast<bool>(refused.admin));
  EXPECT_EQ(refused.notUsed, "the link helper " + script + " is not used: " + dir_.string() +
                                 " is writable by others (mode 0777)");
  EXPECT_EQ(chosen.admin("can0", 5, LinkAction::bringUp, 0), (LinkActionResult{EPERM, 0}));
  EXPECT_FALSE(ran());
  fs::permissions(dir_, fs::perms(0755));
  EXPECT_EQ(chosen.admin("can0", 5, LinkAction::bringUp, 0), (LinkActionResult{}));
  EXPECT_TRUE(ran());
}

// A helper that hangs, with its output open or closed, is killed once its time is up: the step
// returns EPROTO and the helper is gone. (Its time here is 0.2 s; the bound of 20 s on the wait
// is only there so that a helper left running fails the test instead of blocking it.)
TEST_F(StandInHelper, OneThatHangsIsKilledAndTheStepReturns) {
  struct Case {
    const char* what;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"keeps its output open", "exec sleep 600\n"},
      {"closes its output and stays", "exec >/dev/null\nexec sleep 600\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path script = dir_ / "canlink";
    std::ofstream(script) << "#!/bin/sh\necho $$ >'" << file("pid") << "'\n" << c.body;
    fs::permissions(script, fs::perms::owner_all);
    fs::remove(file("pid"));
    const LinkAdmin admin = helperLinkAdmin(script.string(), std::chrono::milliseconds(200));
    auto step = std::async(std::launch::async,
                           [&admin] { return admin("can0", 5, LinkAction::bringUp, 0); });
    const bool returned = step.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    const pid_t pid = std::stoi("0" + read("pid"));
    if (!returned) {
      if (pid > 0) ::kill(pid, SIGKILL);
      ADD_FAILURE() << "the step did not return: the hanging helper was not killed";
    }
    EXPECT_EQ(step.get(), (LinkActionResult{EPROTO, 0}));
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0) << "the helper still runs";
  }
}

TEST(LinkHelperCapability, IsReadFromTheEffectiveSet) {
  std::ifstream status("/proc/self/status");
  std::string line;
  unsigned long long effective = 0;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) effective = std::stoull(line.substr(7), nullptr, 16);
  }
  EXPECT_EQ(holdsNetAdmin(), (effective >> 12 & 1U) != 0);  // CAP_NET_ADMIN is 12
}

// The real helper refuses, before it touches anything, what is not one CAN interface and one of
// its four actions. (lo exists everywhere and is no CAN interface.)
TEST(Canlink, RefusesEverythingButOneActionOnACanInterface) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{}, kHelperUsage, "wrong number of arguments"},
      {{"lo"}, kHelperUsage, "wrong number of arguments"},
      {{"lo", "up", "x", "y"}, kHelperUsage, "wrong number of arguments"},
      {{"lo", "frobnicate"}, kHelperUsage, "unknown action"},
      {{"a/b", "up"}, kHelperUsage, "not an interface name"},
      {{"0123456789abcdef", "up"}, kHelperUsage, "not an interface name"},
      {{"lo", "bitrate"}, kHelperUsage, "bitrate needs RATE"},
      {{"lo", "bitrate", "100000"}, kHelperUsage, "not a CiA 301 bit rate"},
      {{"lo", "bitrate", "500000x"}, kHelperUsage, "not a CiA 301 bit rate"},
      {{"lo", "up", "500000"}, kHelperUsage, "only bitrate takes a value"},
      {{"nosuchcan7", "up"}, kHelperNotCan, "there is no interface nosuchcan7"},
      {{"lo", "down-up"}, kHelperNotCan, "lo is not a CAN interface"},
      {{"lo", "bitrate", "500000"}, kHelperNotCan, "lo is not a CAN interface"},
  };
  for (const Case& c : cases) {
    std::string command = std::string(CANLINK_PATH);
    for (const std::string& arg : c.args) command += " '" + arg + "'";
    SCOPED_TRACE(command);
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(said.find("done"), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace canbus
