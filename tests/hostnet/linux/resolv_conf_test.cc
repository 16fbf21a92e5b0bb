/*
 * Drives ResolvConf through its whole cycle on real files in a temporary directory. Set swaps the
 * resolv.conf for one naming the tunnel's servers and keeps the earlier one as a backup,
 * ServersFor reads the servers back, PutBack reclaims a file that another program replaced, and
 * Restore ends the cycle and removes the backup. State passes between calls through the
 * resolv.conf and its backup on disk, so some tests build a new ResolvConf for each call, as a
 * restarted process would.
 */
#include "hostnet/linux/resolv_conf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "recoverylog/durable_file.h"
#include "recoverylog/testing/temp_dir.h"

namespace brisdal::hostnet {
namespace {

using testutil::ReadFile;
using testutil::WriteFile;

// The comment and search lines matter: comparing the whole text shows that Restore returns the
// file itself, not just its servers.
constexpr char kOriginal[] = "# from the network manager\nsearch example.org\nnameserver 192.168.1.1\n";

class ResolvConfTest : public ::testing::Test {
 protected:
  // Must stay the first member: path and backup call dir.File in their initialisers, which run in
  // declaration order.
  testutil::TempDir dir;
  std::string path = dir.File("resolv.conf");
  std::string backup = dir.File("data/Brisdal/Client/resolv.conf.backup");
};

// Uses lstat so that a symbolic link reports its own mode, not its target's. The mask drops the
// file type: a regular file with st_mode 0100640 gives 0640.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST_F(ResolvConfTest, SetPointsAtTheServersAndRestoreBringsTheOriginalBack) {
  WriteFile(path, kOriginal);
  ::chmod(path.c_str(), 0640);
  ResolvConf conf(path, backup);
  ASSERT_FALSE(conf.Set("Brisdal", {"10.77.0.1", "10.77.0.53"}));
  const std::string managed = ReadFile(path);
  // Compares only what follows the first line, so the wording of the header stays free. Without
  // any newline, npos + 1 wraps to 0 and the whole text is compared.
  EXPECT_EQ(managed.substr(managed.find('\n') + 1), "nameserver 10.77.0.1\nnameserver 10.77.0.53\n");
  // The managed file is 0644 although the original was 0640, so Restore cannot take the mode from
  // the file it replaces.
  EXPECT_EQ(modeOf(path), 0644u);
  EXPECT_EQ(*conf.ServersFor("Brisdal"), (std::vector<std::string>{"10.77.0.1", "10.77.0.53"}));
  EXPECT_EQ(ReadFile(backup), kOriginal);
  EXPECT_EQ(modeOf(recoverylog::DirectoryOf(backup)), 0700u);

  ASSERT_TRUE(conf.Restore());
  EXPECT_EQ(ReadFile(path), kOriginal);
  EXPECT_EQ(modeOf(path), 0640u);
  EXPECT_FALSE(std::filesystem::exists(backup));
  // Once restored, the adapter has an empty list, not an error.
  EXPECT_TRUE(conf.ServersFor("Brisdal")->empty());
}

// A second Set (or one after a crash) must not take the tunnel's own file for the
// original.
TEST_F(ResolvConfTest, TheFirstBackupIsKeptAcrossSetsAndProcesses) {
  WriteFile(path, kOriginal);
  ASSERT_FALSE(ResolvConf(path, backup).Set("Brisdal", {"10.77.0.1"}));
  // The file now names 10.77.0.1. Backing it up here would make the Restore below return that text
  // instead of kOriginal.
  ASSERT_FALSE(ResolvConf(path, backup).Set("Brisdal", {"10.77.0.2"}));
  // A new process (after a crash) restores what the first Set found.
  ASSERT_TRUE(ResolvConf(path, backup).Restore());
  EXPECT_EQ(ReadFile(path), kOriginal);
  // Restoring again finds no backup and changes nothing.
  WriteFile(path, "nameserver 9.9.9.9\n");
  ASSERT_TRUE(ResolvConf(path, backup).Restore());
  EXPECT_EQ(ReadFile(path), "nameserver 9.9.9.9\n");
}

TEST_F(ResolvConfTest, ASymbolicLinkIsRestoredAsTheSameLink) {
  const std::string managed_elsewhere = dir.File("stub-resolv.conf");
  WriteFile(managed_elsewhere, kOriginal);
  ASSERT_EQ(::symlink(managed_elsewhere.c_str(), path.c_str()), 0);
  ResolvConf conf(path, backup);
  ASSERT_FALSE(conf.Set("Brisdal", {"10.77.0.1"}));
  // Set puts a regular file in the link's place, so the backup has to record the link's target
  // rather than the text behind it.
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(ReadFile(managed_elsewhere), kOriginal);  // never written through the link
  ASSERT_TRUE(conf.Restore());
  ASSERT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(std::filesystem::read_symlink(path), managed_elsewhere);
}

TEST_F(ResolvConfTest, AMissingFileComesBackEmpty) {
  ResolvConf conf(path, backup);
  ASSERT_FALSE(conf.Set("Brisdal", {"10.77.0.1"}));
  ASSERT_TRUE(conf.Restore());
  EXPECT_EQ(ReadFile(path), "");
}

TEST_F(ResolvConfTest, AServerThatIsNoAddressWritesNothing) {
  WriteFile(path, kOriginal);
  ResolvConf conf(path, backup);
  // The first server is valid and the second would smuggle in a nameserver line of its own, so the
  // whole list has to be checked before anything is written.
  Error err = conf.Set("Brisdal", {"10.77.0.1", "10.0.0.1\nnameserver 6.6.6.6"});
  ASSERT_TRUE(err);
  // The newline is quoted as an escape, which keeps the message on one line.
  EXPECT_EQ(err.Text(), "hostnet: bad DNS server \"10.0.0.1\\nnameserver 6.6.6.6\"");
  EXPECT_EQ(ReadFile(path), kOriginal);
  EXPECT_FALSE(std::filesystem::exists(backup));
}

TEST_F(ResolvConfTest, ServersAreReportedOnlyForTheAdapterThatSetThem) {
  WriteFile(path, kOriginal);
  ResolvConf conf(path, backup);
  EXPECT_TRUE(conf.ServersFor("Brisdal")->empty());  // someone else's file
  // Set accepts the IPv6 server, but ServersFor reports IPv4 ones only, hence the single address
  // expected below.
  ASSERT_FALSE(conf.Set("Brisdal", {"10.77.0.1", "fd00::53"}));
  EXPECT_EQ(*conf.ServersFor("Brisdal"), std::vector<std::string>{"10.77.0.1"});
  EXPECT_TRUE(conf.ServersFor("Other")->empty());
}

// A DHCP client or a network manager that rewrote the file since is newer than our
// backup: restore keeps its file, whether it wrote one or put its link back.
TEST_F(ResolvConfTest, RestoreKeepsAFileSomeoneElseWroteSince) {
  constexpr char kNewer[] = "# from the DHCP client\nnameserver 192.168.7.1\n";
  const struct {
    std::string name;
    std::function<void()> rewrite;
    std::function<void()> check;
  } cases[] = {
      {"rewritten", [&] { WriteFile(path, kNewer); }, [&] { EXPECT_EQ(ReadFile(path), kNewer); }},
      {"link put back",
       [&] {
         std::filesystem::remove(path);
         ASSERT_EQ(::symlink("../run/resolvconf/resolv.conf", path.c_str()), 0);
       },
       [&] { EXPECT_EQ(std::filesystem::read_symlink(path), "../run/resolvconf/resolv.conf"); }},
  };
  for (const auto& c : cases) {
    // Without this, WriteFile would write through a link left at path by an earlier case. On a
    // missing file, remove just returns false.
    std::filesystem::remove(path);
    WriteFile(path, kOriginal);
    ResolvConf conf(path, backup);
    ASSERT_FALSE(conf.Set("Brisdal", {"10.77.0.1"})) << c.name;
    c.rewrite();
    Result<ResolvConf::Restored> restored = conf.Restore();
    ASSERT_TRUE(restored) << c.name << ": " << restored.error().Text();
    EXPECT_EQ(*restored, ResolvConf::Restored::kKeptNewer) << c.name;
    c.check();
    // The unused backup must go too: a later Set keeps a backup it finds, and would then restore
    // this outdated one.
    EXPECT_FALSE(std::filesystem::exists(backup)) << c.name;
  }
}

// Our file emptied (an in-place rewrite caught half-way) is still ours: the backup wins.
TEST_F(ResolvConfTest, RestoreTakesAnEmptiedFileForOurs) {
  WriteFile(path, kOriginal);
  ResolvConf conf(path, backup);
  ASSERT_FALSE(conf.Set("Brisdal", {"10.77.0.1"}));
  // Unlike the foreign files above, empty text has no other writer to respect, so Restore reports
  // kBackup rather than kKeptNewer.
  WriteFile(path, "");
  EXPECT_EQ(conf.Restore().value(), ResolvConf::Restored::kBackup);
  EXPECT_EQ(ReadFile(path), kOriginal);
}

// PutBack returns whether it had to rewrite the file. When it does, the file it displaces becomes
// the backup, so the later Restore yields kNewer and not kOriginal.
TEST_F(ResolvConfTest, PutBackRestoresOurFileAndKeepsTheNewerOneForLater) {
  constexpr char kNewer[] = "nameserver 192.168.7.1\n";
  WriteFile(path, kOriginal);
  ResolvConf conf(path, backup);
  ASSERT_FALSE(conf.Set("Brisdal", {"10.77.0.1"}));
  EXPECT_EQ(conf.PutBack("Brisdal", {"10.77.0.1"}).value(), false);  // nothing to do
  const std::string ours = ReadFile(path);

  WriteFile(path + ".dhcp", kNewer);
  // Renaming replaces the file in one step, so path now names a different file rather than our own
  // with new content.
  std::filesystem::rename(path + ".dhcp", path);
  EXPECT_EQ(conf.PutBack("Brisdal", {"10.77.0.1"}).value(), true);
  EXPECT_EQ(ReadFile(path), ours);
  EXPECT_EQ(conf.Restore().value(), ResolvConf::Restored::kBackup);
  EXPECT_EQ(ReadFile(path), kNewer);
}

// The directory already exists with mode 0777, so Set has to tighten it to 0700 and not merely
// pass a mode when creating it.
TEST_F(ResolvConfTest, TheBackupDirectoryIsMadePrivate) {
  WriteFile(path, kOriginal);
  std::filesystem::create_directories(dir.File("data/Brisdal/Client"));
  ::chmod(dir.File("data/Brisdal/Client").c_str(), 0777);
  ASSERT_FALSE(ResolvConf(path, backup).Set("Brisdal", {"10.77.0.1"}));
  EXPECT_EQ(modeOf(dir.File("data/Brisdal/Client")), 0700u);
}

// The backup directory is checked before the resolv.conf is touched, so a refusal leaves the
// original in place.
TEST_F(ResolvConfTest, ASymbolicLinkInPlaceOfTheBackupDirectoryIsRefused) {
  WriteFile(path, kOriginal);
  std::filesystem::create_directories(dir.File("elsewhere"));
  std::filesystem::create_directories(dir.File("data/Brisdal"));
  ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), dir.File("data/Brisdal/Client").c_str()), 0);
  Error err = ResolvConf(path, backup).Set("Brisdal", {"10.77.0.1"});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("refusing reparse point"), std::string::npos) << err.Text();
  EXPECT_EQ(ReadFile(path), kOriginal);
}

}  // namespace
}  // namespace brisdal::hostnet
