// Where the library may run the link helper from: ssh's StrictModes over the helper and every
// directory and link on the way to it. The trees are built below the test's own build
// directory, which must itself be a trusted place (it is not in a build tree under /tmp: then
// these tests are skipped and say why). Cases that give a file to another user need root.
#include "canbus/helper_place.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace canbus {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kStranger = 4242;

class HelperPlaceTest : public ::testing::Test {
 public:  // for the cases' set-up functions
  void SetUp() override {
    base_ = fs::path(CANBUS_TEST_DIR) / ("helper-place-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_);
    fs::permissions(base_, fs::perms(0755));
    const std::string probe = helper(base_ / "probe", 0755);
    const HelperPlace place = checkHelperPlace(probe, ::geteuid());
    if (!place.problem.empty()) {
      GTEST_SKIP() << "the build directory is no trusted place, so no place below it is: "
                   << place.problem;
    }
  }
  void TearDown() override { fs::remove_all(base_); }

  // A directory below the base with this mode (the umask does not apply).
  fs::path dir(const std::string& name, unsigned mode) const {
    const fs::path path = base_ / name;
    fs::create_directories(path);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }
  static std::string helper(const fs::path& at, unsigned mode) {
    std::ofstream(at) << "#!/bin/sh\necho done\n";
    EXPECT_EQ(::chmod(at.c_str(), mode), 0);
    return at.string();
  }

  fs::path base_;
};

TEST_F(HelperPlaceTest, TrustsOnlyAPlaceNoOtherUserCanChange) {
  struct Case {
    const char* what;
    std::function<std::string(HelperPlaceTest&)> make;  // gives the helper path to check
    std::string problem;                                // "": trusted; else a part of the text
    bool needsRoot = false;                             // gives a file to another user
  };
  const std::string b = base_.string();
  const std::vector<Case> cases = {
      {"a helper and its directories, all 0755",
       [](HelperPlaceTest& t) { return helper(t.dir("ok", 0755) / "canlink", 0755); }, ""},
      {"a parent writable by others",
       [](HelperPlaceTest& t) { return helper(t.dir("open", 0777) / "canlink", 0755); },
       b + "/open is writable by others (mode 0777)"},
      {"a sticky parent writable by others, as /tmp",
       [](HelperPlaceTest& t) { return helper(t.dir("sticky", 01777) / "canlink", 0755); },
       b + "/sticky is writable by others (mode 1777)"},
      {"a grandparent writable by its group",
       [](HelperPlaceTest& t) {
         t.dir("group", 0775);
         return helper(t.dir("group/libexec", 0755) / "canlink", 0755);
       },
       b + "/group is writable by its group (mode 0775)"},
      {"the helper itself writable by others",
       [](HelperPlaceTest& t) { return helper(t.dir("ok", 0755) / "canlink", 0757); },
       b + "/ok/canlink is writable by others (mode 0757)"},
      {"a directory, not a file",
       [](HelperPlaceTest& t) { return t.dir("ok/canlink", 0755).string(); },
       b + "/ok/canlink is not a regular file"},
      {"a FIFO, not a file",
       [](HelperPlaceTest& t) {
         const fs::path fifo = t.dir("ok", 0755) / "canlink";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0755), 0);
         return fifo.string();
       },
       b + "/ok/canlink is not a regular file"},
      {"a link to a helper in a writable directory",
       [](HelperPlaceTest& t) {
         helper(t.dir("open", 0777) / "canlink", 0755);
         fs::create_symlink("../open/canlink", t.dir("ok", 0755) / "canlink");
         return (t.base_ / "ok" / "canlink").string();
       },
       b + "/open is writable by others (mode 0777)"},
      {"a link in a writable directory, to a trusted helper",
       [](HelperPlaceTest& t) {
         helper(t.dir("ok", 0755) / "canlink", 0755);
         fs::create_symlink("../ok/canlink", t.dir("open", 0777) / "canlink");
         return (t.base_ / "open" / "canlink").string();
       },
       b + "/open is writable by others (mode 0777)"},
      {"a parent of another user",
       [](HelperPlaceTest& t) {
         const fs::path theirs = t.dir("theirs", 0755);
         EXPECT_EQ(::chown(theirs.c_str(), kStranger, kStranger), 0);
         return helper(theirs / "canlink", 0755);
       },
       b + "/theirs belongs to uid 4242, neither root nor the owner of the library", true},
      {"a helper of another user",
       [](HelperPlaceTest& t) {
         const std::string path = helper(t.dir("ok", 0755) / "canlink", 0755);
         EXPECT_EQ(::chown(path.c_str(), kStranger, kStranger), 0);
         return path;
       },
       b + "/ok/canlink belongs to uid 4242", true},
      {"a link of another user, to a trusted helper",
       [](HelperPlaceTest& t) {
         helper(t.dir("ok", 0755) / "real", 0755);
         const fs::path link = t.base_ / "ok" / "canlink";
         fs::create_symlink("real", link);
         EXPECT_EQ(::lchown(link.c_str(), kStranger, kStranger), 0);
         return link.string();
       },
       b + "/ok/canlink belongs to uid 4242", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << c.what << ": only root can give a file to uid 4242\n";
      continue;
    }
    fs::remove_all(base_ / "ok");
    fs::remove_all(base_ / "open");
    const std::string path = c.make(*this);
    const HelperPlace place = checkHelperPlace(path, ::geteuid());
    EXPECT_FALSE(place.missing);
    if (c.problem.empty()) {
      EXPECT_EQ(place.problem, "");
      EXPECT_EQ(place.path, path);
    } else {
      EXPECT_NE(place.problem.find(c.problem), std::string::npos) << place.problem;
      EXPECT_EQ(place.path, "");
    }
  }
}

// A link followed from a trusted place to a trusted helper is fine: the helper's real path is
// what the library runs. Nothing at the path is no problem to report.
TEST_F(HelperPlaceTest, ResolvesTrustedLinksAndSaysNothingOfAMissingHelper) {
  const std::string real = helper(dir("ok", 0755) / "canlink", 0755);
  dir("lib", 0755);
  fs::create_symlink(base_ / "ok", base_ / "lib" / "libexec");
  const std::string viaLink = (base_ / "lib" / "libexec" / "canlink").string();
  EXPECT_EQ(checkHelperPlace(viaLink, ::geteuid()).path, real);
  const std::string viaDots = (base_ / "lib" / ".." / "ok" / "." / "canlink").string();
  EXPECT_EQ(checkHelperPlace(viaDots, ::geteuid()).path, real);

  const HelperPlace missing = checkHelperPlace((base_ / "nothing" / "canlink").string(), 0);
  EXPECT_TRUE(missing.missing);
  EXPECT_EQ(missing.problem, "");
  EXPECT_NE(checkHelperPlace("relative/canlink", 0).problem, "");
}

}  // namespace
}  // namespace canbus
