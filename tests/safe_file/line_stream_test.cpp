// The stream hands the file whole lines only, also when the disk fills up.
#include "safe_file/line_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "file_size_limit.h"
#include "support/temp_directory.h"

namespace safe_file {
namespace {

using test_kit::TempDirectory;

TEST(LineStream, OnlyWholeLinesReachTheFile) {
  TempDirectory dir;
  const std::string path = dir / "rows.csv";
  Opened opened = OutputFile::replaceAtOnce(path);
  ASSERT_TRUE(std::holds_alternative<OutputFile>(opened));
  LineStream out(std::get<OutputFile>(opened));
  out << "time,value\n"
      << "1,-12.5\n"
      << "2,";
  out.flush();
  EXPECT_TRUE(out.good());
  EXPECT_EQ(TempDirectory::read(path), "time,value\n1,-12.5\n");
  // More than is gathered before writing: written without a flush, up to the last newline.
  const std::string many(100000, 'x');
  out << "7\n"
      << many << "\n"
      << "3,";
  EXPECT_EQ(TempDirectory::read(path), "time,value\n1,-12.5\n2,7\n" + many + "\n");
}

TEST(LineStream, AFullDiskLeavesTheLastWholeLineAndFailsTheStream) {
  TempDirectory dir;
  const std::string path = dir / "rows.csv";
  Opened opened = OutputFile::replaceAtOnce(path);
  ASSERT_TRUE(std::holds_alternative<OutputFile>(opened));
  OutputFile& file = std::get<OutputFile>(opened);
  LineStream out(file);
  {
    const test::FileSizeLimit limit(16);
    out << "time,value\n"
        << "1,-12.5\n"
        << "2,3\n";
    out.flush();
    EXPECT_TRUE(out.bad());
    out << "4,5\n";
    out.flush();
  }
  EXPECT_EQ(file.failure(), "File too large");
  EXPECT_EQ(TempDirectory::read(path), "time,value\n");
}

}  // namespace
}  // namespace safe_file
