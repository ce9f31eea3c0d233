// Files written on a user's behalf: never through a link, never onto what is not a regular
// file, close-on-exec, and a failed write leaves the whole lines and says why once.
#include "safe_file/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_size_limit.h"
#include "support/temp_directory.h"

namespace safe_file {
namespace {

using test_kit::TempDirectory;

struct KindCase {
  const char* name;
  std::function<Opened(const std::string&)> open;
};

const std::vector<KindCase>& kinds() {
  static const std::vector<KindCase> all = {
      {"replaceOnCommit", OutputFile::replaceOnCommit},
      {"replaceAtOnce", OutputFile::replaceAtOnce},
      {"append", OutputFile::append},
  };
  return all;
}

std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What is at the name decides: a link, a FIFO, a directory or a device is refused with its
// reason, by every kind, and what it points to or is stays untouched (a FIFO without a reader
// would have blocked the open).
TEST(OutputFile, WhatIsNotARegularFileOfItsOwnIsRefusedAndLeftAsItIs) {
  for (const KindCase& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    TempDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string victim = dir / "victim";
    TempDirectory::write(victim, "keep\n");
    ASSERT_EQ(::symlink(victim.c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "directory").c_str(), 0700), 0);
    struct Case {
      std::string path;
      std::string reason;
    };
    for (const Case& c : std::vector<Case>{
             {dir / "link", "it is a symbolic link; name the file itself"},
             {dir / "fifo", "it is a FIFO, not a regular file"},
             {dir / "directory", "it is a directory"},
             {"/dev/null", "it is a device, not a regular file"},
         }) {
      SCOPED_TRACE(c.path);
      Opened opened = kind.open(c.path);
      ASSERT_TRUE(std::holds_alternative<std::string>(opened));
      EXPECT_EQ(std::get<std::string>(opened), c.reason);
    }
    EXPECT_EQ(TempDirectory::read(victim), "keep\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"directory", "fifo", "link", "victim"}));
  }
}

TEST(OutputFile, EveryKindIsCloseOnExecAndAMissingDirectoryIsSaid) {
  for (const KindCase& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    TempDirectory dir;
    Opened opened = kind.open(dir / "out.csv");
    ASSERT_TRUE(std::holds_alternative<OutputFile>(opened)) << std::get<std::string>(opened);
    const int flags = ::fcntl(std::get<OutputFile>(opened).descriptor(), F_GETFD);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
    Opened missing = kind.open(dir / "no/such/out.csv");
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_EQ(std::get<std::string>(missing), "No such file or directory");
  }
}

// A hard link planted at the name: the file of the other name keeps its content. A new file
// takes the name; an appended one refuses.
TEST(OutputFile, AHardLinkAtTheNameNeverCarriesTheTextIntoTheOtherFile) {
  for (const KindCase& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    TempDirectory dir;
    TempDirectory::write(dir / "victim", "keep\n");
    ASSERT_EQ(::link((dir / "victim").c_str(), (dir / "out.csv").c_str()), 0);
    Opened opened = kind.open(dir / "out.csv");
    if (auto* file = std::get_if<OutputFile>(&opened)) {
      EXPECT_EQ(file->write("row\n"), std::nullopt);
      EXPECT_EQ(file->commit(), std::nullopt);
      EXPECT_EQ(TempDirectory::read(dir / "out.csv"), "row\n");
    } else {
      EXPECT_EQ(std::get<std::string>(opened),
                "it has other names (hard links); name a file of its own");
    }
    EXPECT_EQ(TempDirectory::read(dir / "victim"), "keep\n");
  }
}

TEST(OutputFile, ReplaceOnCommitKeepsTheOldFileUntilTheNewOneIsWhole) {
  TempDirectory dir;
  const std::string path = dir / "data.csv";
  TempDirectory::write(path, "old\n");
  {
    Opened opened = OutputFile::replaceOnCommit(path);
    ASSERT_TRUE(std::holds_alternative<OutputFile>(opened));
    OutputFile& file = std::get<OutputFile>(opened);
    EXPECT_EQ(file.write("new\n"), std::nullopt);
    EXPECT_EQ(TempDirectory::read(path), "old\n");
    EXPECT_EQ(file.commit(), std::nullopt);
    EXPECT_EQ(TempDirectory::read(path), "new\n");
  }
  {
    // Never committed: the old file stays and nothing is left beside it.
    Opened opened = OutputFile::replaceOnCommit(path);
    ASSERT_TRUE(std::holds_alternative<OutputFile>(opened));
    std::get<OutputFile>(opened).write("abandoned\n");
  }
  EXPECT_EQ(TempDirectory::read(path), "new\n");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"data.csv"});
}

TEST(OutputFile, ReplaceAtOnceEmptiesTheFileAndAppendKeepsIt) {
  TempDirectory dir;
  TempDirectory::write(dir / "recording.log", "old\n");
  TempDirectory::write(dir / "trace.log", "old\n");
  Opened recording = OutputFile::replaceAtOnce(dir / "recording.log");
  Opened trace = OutputFile::append(dir / "trace.log");
  ASSERT_TRUE(std::holds_alternative<OutputFile>(recording));
  ASSERT_TRUE(std::holds_alternative<OutputFile>(trace));
  EXPECT_EQ(TempDirectory::read(dir / "recording.log"), "");
  EXPECT_EQ(std::get<OutputFile>(recording).write("new\n"), std::nullopt);
  EXPECT_EQ(std::get<OutputFile>(trace).write("new\n"), std::nullopt);
  EXPECT_EQ(TempDirectory::read(dir / "recording.log"), "new\n");
  EXPECT_EQ(TempDirectory::read(dir / "trace.log"), "old\nnew\n");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"recording.log", "trace.log"}));
}

// A full disk part way through a line: the file keeps the whole lines, says why once, and takes
// nothing more (a later line would leave a gap).
TEST(OutputFile, AFailedWriteLeavesTheWholeLinesAndIsSaidOnce) {
  for (const KindCase& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    TempDirectory dir;
    const std::string path = dir / "rows.csv";
    Opened opened = kind.open(path);
    ASSERT_TRUE(std::holds_alternative<OutputFile>(opened));
    OutputFile& file = std::get<OutputFile>(opened);
    std::optional<std::string> first;
    std::optional<std::string> later;
    {
      const test::FileSizeLimit limit(17);
      EXPECT_EQ(file.write("header\n"), std::nullopt);
      first = file.write("row 1\nrow 2\nrow 3\n");  // the limit cuts row 2 after "row "
      later = file.write("row 4\n");
    }
    EXPECT_EQ(first, "File too large");
    EXPECT_EQ(later, std::nullopt);
    EXPECT_EQ(file.failure(), "File too large");
    // Not put in place when it is not whole; the failure once more for the caller's message.
    EXPECT_EQ(file.commit(), "File too large");
    if (std::string(kind.name) != "replaceOnCommit") {
      EXPECT_EQ(TempDirectory::read(path), "header\nrow 1\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

TEST(OutputFile, ADiskThatTakesNothingIsSaidWithItsReason) {
  OutputFile full =
      OutputFile::onDescriptor(::open("/dev/full", O_WRONLY | O_CLOEXEC), "/dev/full");
  EXPECT_EQ(full.write("row\n"), "No space left on device");
  EXPECT_EQ(full.write("row\n"), std::nullopt);
  EXPECT_TRUE(full.failed());
}

}  // namespace
}  // namespace safe_file
