/*
 * Runs the journal's Write, Read and Clear against real files, with a fresh temporary directory
 * for each case. Write and Clear return an error that is false on success, so ASSERT_FALSE around
 * them means that the call worked, while Read returns a result that is true on success. The tests
 * look at what is left on disk as well as at the return value: permissions, the temporary file
 * beside the journal, and links and their targets. Those that use the default path set PROGRAMDATA
 * for their own scope only.
 */
#include "recoverylog/journal_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/json.h"
#include "base/path_error.h"
#include "recoverylog/testing/temp_dir.h"

namespace brisdal::recoverylog {
namespace {

using testutil::ReadFile;
using testutil::ScopedEnv;
using testutil::TempDir;
using testutil::WriteFile;

// SavedAt is left unset because Write fills it in; tests that compare whole journals have to allow
// for that.
Journal sample() {
  Journal j{.Phase = kPhaseBypass};
  j.Applied = {Mutation{.ID = "bypass-203.0.113.10",
                        .Kind = kKindBypassRoute,
                        .DestPrefix = "203.0.113.10/32",
                        .NextHop = "192.168.1.1",
                        .IfIndex = 3}};
  return j;
}

// Keeps only the permission bits of st_mode, without the file type.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(DefaultPath, UnderTheDataRoot) {
  {
    ScopedEnv env("PROGRAMDATA", "/srv/pd");
    EXPECT_EQ(DefaultPath(), "/srv/pd/Brisdal/Client/route-journal.json");
  }
  // An empty variable counts as an unset one. Taken literally, it would put the data directly
  // under the file system root.
  for (const std::optional<std::string>& unset :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv env("PROGRAMDATA", unset);
    EXPECT_EQ(DefaultPath(), "/var/lib/Brisdal/Client/route-journal.json");
  }
}

TEST(JournalFile, WriteCreatesPrivateDirectoryAndReadsBack) {
  TempDir tmp;
  const std::string path = tmp.File("a/b/route-journal.json");
  // Taken before the write, this is the lower bound for the time that Write puts into the journal.
  const Time before = Time::Now();
  ASSERT_FALSE(Write(path, sample()));

  Result<Journal> back = Read(path);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_GE(back->SavedAt, before);
  EXPECT_EQ(back->SavedAt.OffsetSeconds(), 0);
  Journal want = sample();
  // The time of saving cannot be known beforehand, so it is copied over and the comparison covers
  // everything else.
  want.SavedAt = back->SavedAt;
  EXPECT_EQ(*back, want);

  // Both levels were missing, and each one that Write creates must be private, not just the last.
  EXPECT_EQ(modeOf(tmp.File("a")), 0700u);
  EXPECT_EQ(modeOf(tmp.File("a/b")), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  const std::string text = ReadFile(path);
  // rfind with position 0 tests for a prefix. Together with the next check, it fixes the two-space
  // indent, the order of the first members and a time that ends in Z.
  EXPECT_EQ(text.rfind("{\n  \"saved_at\": \"", 0), 0u) << text;
  EXPECT_NE(text.find("Z\",\n  \"phase\": \"bypass\","), std::string::npos) << text;
}

TEST(JournalFile, WriteReplacesTheJournal) {
  TempDir tmp;
  const std::string path = tmp.File("route-journal.json");
  ASSERT_FALSE(Write(path, sample()));
  ASSERT_FALSE(Write(path, Journal{.Phase = kPhaseCapture}));
  EXPECT_EQ(Read(path)->Phase, kPhaseCapture);
  // The second journal has no applied list, so finding one here would mean that the old content
  // had been merged or left behind.
  EXPECT_FALSE(Read(path)->Applied.has_value());
}

// A link at any of the three paths could redirect a privileged write: nothing is written,
// neither through the link nor over the journal.
TEST(JournalFile, WriteRefusesSymbolicLinks) {
  const struct {
    std::string name;
    std::string link;  // relative to the temporary directory
    bool journal_before;
  } cases[] = {
      {"directory", "dir", false},
      {"journal", "dir/route-journal.json", false},
      {"temporary file", "dir/route-journal.json.tmp", true},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const std::string target = tmp.File("target");
    const std::string path = tmp.File("dir/route-journal.json");
    // The link needs a real directory behind it in this case, so that a write through it could
    // succeed. In the other cases the target does not exist, and a write that followed the link
    // would create it.
    if (c.link == "dir") {
      std::filesystem::create_directory(target);
    } else {
      std::filesystem::create_directory(tmp.File("dir"));
    }
    if (c.journal_before) {
      ASSERT_FALSE(Write(path, sample()));
    }
    // The link is made after the first journal is written, as that write would otherwise be
    // refused too.
    std::filesystem::create_symlink(target, tmp.File(c.link));
    const std::string before = ReadFile(path);

    Error err = Write(path, Journal{.Phase = kPhaseCapture});
    // The error names the link itself, which in the temporary file's case is not the path passed
    // to Write.
    EXPECT_EQ(err.Text(), "recoverylog: refusing reparse point at " + tmp.File(c.link)) << c.name;
    EXPECT_EQ(ReadFile(path), before) << c.name;
    // Renaming a file over a link would replace the link and leave its target alone, so the link
    // has to be checked as well.
    EXPECT_TRUE(std::filesystem::is_symlink(tmp.File(c.link))) << c.name;
    // The link's target is untouched: still missing, or the empty directory it was.
    EXPECT_TRUE(!std::filesystem::exists(target) || std::filesystem::is_empty(target)) << c.name;
  }
}

// The journal's directory is the data directory: made private (a wider mode left by
// anyone is tightened), and a symbolic link anywhere below the data root refused, not
// only at the journal's own directory.
TEST(JournalFile, WriteMakesTheDataDirectoryPrivate) {
  TempDir root;
  ScopedEnv env("PROGRAMDATA", root.path());
  // The modes are then set with chmod, because those that create_directories gives depend on the
  // umask.
  std::filesystem::create_directories(root.File("Brisdal/Client"));
  ::chmod(root.File("Brisdal").c_str(), 0755);
  ::chmod(root.File("Brisdal/Client").c_str(), 0777);
  ASSERT_FALSE(Write(DefaultPath(), sample()));
  EXPECT_EQ(modeOf(root.File("Brisdal")), 0700u);
  EXPECT_EQ(modeOf(root.File("Brisdal/Client")), 0700u);

  std::filesystem::remove_all(root.File("Brisdal"));
  std::filesystem::create_directories(root.File("elsewhere/Client"));
  std::filesystem::create_directory_symlink(root.File("elsewhere"), root.File("Brisdal"));
  Error err = Write(DefaultPath(), sample());
  // The link is one level higher, at Brisdal, but the error names the journal's own directory,
  // which is reached through it.
  EXPECT_EQ(err.Text(), "recoverylog: refusing reparse point at " + root.File("Brisdal/Client"));
  EXPECT_TRUE(std::filesystem::is_empty(root.File("elsewhere/Client")));
}

TEST(JournalFile, WriteFailsWhereNoDirectoryCanBe) {
  TempDir tmp;
  // A regular file stands where a parent directory is needed, so no directory can be made below
  // it.
  WriteFile(tmp.File("file"), "x");
  Error err = Write(tmp.File("file/sub/route-journal.json"), sample());
  ASSERT_TRUE(err);
  EXPECT_NE(As<PathError>(err), nullptr) << err.Text();
}

TEST(JournalFile, ReadErrors) {
  TempDir tmp;
  const std::string missing = tmp.File("route-journal.json");
  Result<Journal> none = Read(missing);
  ASSERT_FALSE(none);
  // A missing journal can be told apart from a damaged one, which fails below without counting as
  // "not exist".
  EXPECT_TRUE(IsNotExist(none.error()));
  EXPECT_EQ(none.error().Text(), "open " + missing + ": no such file or directory");

  WriteFile(missing, "{\"phase\": ");
  Result<Journal> corrupt = Read(missing);
  ASSERT_FALSE(corrupt);
  EXPECT_FALSE(IsNotExist(corrupt.error()));
  EXPECT_EQ(corrupt.error().Text().rfind("json: ", 0), 0u) << corrupt.error().Text();
}

// A journal that is a link (planted while the directory was open to others) is not read:
// its target would choose what the undo does.
TEST(JournalFile, ReadRefusesASymbolicLink) {
  TempDir tmp;
  // The target holds a readable journal, so the link is the only reason left for the refusal.
  WriteFile(tmp.File("elsewhere.json"), "{\"phase\": \"bypass\", \"applied\": []}");
  std::filesystem::create_directory(tmp.File("dir"));
  std::filesystem::create_symlink(tmp.File("elsewhere.json"), tmp.File("dir/route-journal.json"));
  Result<Journal> read = Read(tmp.File("dir/route-journal.json"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Text(),
            "recoverylog: refusing reparse point at " + tmp.File("dir/route-journal.json"));
}

TEST(JournalFile, ClearIgnoresAMissingFileAndLeavesTheTemporaryFile) {
  TempDir tmp;
  const std::string path = tmp.File("route-journal.json");
  // Clearing a journal that is not there counts as success, so Clear can be repeated.
  EXPECT_FALSE(Clear(path));
  ASSERT_FALSE(Write(path, sample()));
  WriteFile(path + ".tmp", "partial");
  EXPECT_FALSE(Clear(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(ReadFile(path + ".tmp"), "partial");
}

}  // namespace
}  // namespace brisdal::recoverylog
