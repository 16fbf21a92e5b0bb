// The log file on Windows: appended to, rotated (renamed) while it is open, and told apart
// from a file that took its name.
#include "diag/log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "diag/file_sink.h"
#include "diag/temp_dir.h"

namespace brisdal::diag {
namespace {

namespace fs = std::filesystem;

TEST(LogFileOnWindows, AppendsAndKnowsWhenItsNameMovesOn) {
  TempDir dir;
  const fs::path path = dir.path() / "service.log";
  WriteFile(path, "earlier\n");
  Result<LogFile> file = LogFile::OpenAppend(path);
  ASSERT_TRUE(file) << file.error().Text();
  EXPECT_EQ(file->SizeAtOpen(), 8);
  ASSERT_FALSE(file->Write("later\n"));
  EXPECT_EQ(ReadFile(path), "earlier\nlater\n");
  EXPECT_TRUE(file->StillAtPath());

  fs::rename(path, dir.path() / "service.log.1");  // while open: the sink's rotation
  EXPECT_FALSE(file->StillAtPath());
  WriteFile(path, "another file\n");
  EXPECT_FALSE(file->StillAtPath());
}

TEST(LogFileOnWindows, TheSinkRotatesWhileItsFileIsOpen) {
  TempDir dir;
  Result<std::unique_ptr<FileSink>> sink = NewFileSink(dir.path(), "service.log", 16, 3);
  ASSERT_TRUE(sink) << sink.error().Text();
  for (const char* line : {"first line", "second line", "third line"}) {
    ASSERT_FALSE((*sink)->WriteLine(line)) << line;
  }
  EXPECT_EQ(ReadFile(dir.path() / "service.log"), "third line\n");
  EXPECT_EQ(ReadFile(dir.path() / "service.log.1"), "second line\n");
  EXPECT_EQ(ReadFile(dir.path() / "service.log.2"), "first line\n");
}

}  // namespace
}  // namespace brisdal::diag
