// The durable files and the journal on Windows' own file system calls: a rename over a
// file that exists (which the C runtime's rename refuses), a link refused, nothing left
// behind.
#include "recoverylog/durable_file.h"

#include <windows.h>
#undef ReplaceFile  // <windows.h> maps it to its own ReplaceFileA

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/path_error.h"
#include "base/windows/wide.h"
#include "recoverylog/journal_file.h"
#include "recoverylog/safe_path.h"
#include "recoverylog/testing/temp_dir.h"

namespace brisdal::recoverylog {
namespace {

using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

TEST(DurableFileOnWindows, ReplaceFileReplacesAnExistingFileAndLeavesNoTemporary) {
  TempDir tmp;
  const std::string path = tmp.File("state.json");
  WriteFile(path, "old");
  ASSERT_FALSE(ReplaceFile(path, "new", 0600));
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_FALSE(std::filesystem::exists(path + ".brisdal-tmp"));
  ASSERT_FALSE(ReplaceFile(path, "newer", 0600));
  Result<std::string> read = ReadOwnFile(path);
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(*read, "newer");
}

TEST(DurableFileOnWindows, MissingFiles) {
  TempDir tmp;
  Result<std::string> read = ReadWholeFile(tmp.File("absent"));
  ASSERT_FALSE(read);
  EXPECT_TRUE(IsNotExist(read.error())) << read.error().Text();
  EXPECT_FALSE(RemoveFile(tmp.File("absent")));
  EXPECT_FALSE(RejectReparse(tmp.File("absent")));
  EXPECT_FALSE(RejectReparse(tmp.File("no/such/dir/file")));
}

TEST(DurableFileOnWindows, WriteNewFileTakesThePlaceOfWhatStoodThere) {
  TempDir tmp;
  const std::string path = tmp.File("f");
  WriteFile(path, "a longer old content");
  ASSERT_FALSE(WriteNewFile(path, "short", 0600));
  EXPECT_EQ(ReadFile(path), "short");
}

TEST(JournalOnWindows, WriteReadAndClearThroughTheDataDirectory) {
  TempDir tmp;
  const std::string path = tmp.File("Brisdal/Client/route-journal.json");
  Journal journal{.Phase = kPhaseBypass};
  journal.Applied = {Mutation{.ID = "bypass-203.0.113.10", .Kind = kKindBypassRoute,
                              .DestPrefix = "203.0.113.10/32", .NextHop = "192.168.1.1", .IfIndex = 3}};
  ASSERT_FALSE(Write(path, journal));
  Result<Journal> read = Read(path);
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(read->Phase, journal.Phase);
  EXPECT_EQ(read->Applied, journal.Applied);
  ASSERT_FALSE(Write(path, Journal{.Phase = kPhaseTunnel}));
  EXPECT_EQ(Read(path)->Phase, kPhaseTunnel);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  ASSERT_FALSE(Clear(path));
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A symbolic link at the journal's name is refused before anything is written. Making one
// needs a right the test may not have; without it there is nothing to check.
TEST(JournalOnWindows, ALinkAtTheJournalIsRefused) {
  TempDir tmp;
  const std::string target = tmp.File("elsewhere.json");
  const std::string path = tmp.File("route-journal.json");
  WriteFile(target, "{}");
  // Wine's CreateSymbolicLinkW answers success and makes nothing.
  if (!::CreateSymbolicLinkW(Widen(path).c_str(), Widen(target).c_str(), 0) ||
      ::GetFileAttributesW(Widen(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no symbolic links can be made here";
  }
  const Error err = Write(path, Journal{.Phase = kPhaseBypass});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "recoverylog: refusing reparse point at " + path);
  EXPECT_EQ(ReadFile(target), "{}");
}

}  // namespace
}  // namespace brisdal::recoverylog
