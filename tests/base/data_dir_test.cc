// The data directory is made one way for everything in it: private to the service's
// user, and reached without following a symbolic link anywhere below the data root.
#include "base/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "recoverylog/testing/temp_dir.h"

namespace brisdal {
namespace {

namespace fs = std::filesystem;
using testutil::ScopedEnv;
using testutil::TempDir;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class DataDirTest : public ::testing::Test {
 protected:
  TempDir root_;
  ScopedEnv upper_{"PROGRAMDATA", root_.path()};
  ScopedEnv mixed_{"ProgramData", std::nullopt};
};

TEST(DataRoot, OneResolverForEveryone) {
  const struct {
    std::string name;
    std::optional<std::string> upper, mixed;
    std::string want;
  } cases[] = {
      {"unset", std::nullopt, std::nullopt, "/var/lib"},
      {"empty", "", "", "/var/lib"},
      {"PROGRAMDATA", "/srv/data", "/opt/pd", "/srv/data"},
      {"ProgramData", std::nullopt, "/opt/pd", "/opt/pd"},
  };
  for (const auto& c : cases) {
    ScopedEnv upper("PROGRAMDATA", c.upper);
    ScopedEnv mixed("ProgramData", c.mixed);
    EXPECT_EQ(DataRoot(), c.want) << c.name;
    EXPECT_EQ(ClientDataDir(), c.want + "/Brisdal/Client") << c.name;
  }
}

TEST_F(DataDirTest, CreatesEveryComponentPrivate) {
  const Error err = EnsurePrivateDir(ClientDataDir() + "/logs");
  ASSERT_FALSE(err) << err.Text();
  for (const std::string& dir : {root_.File("Brisdal"), ClientDataDir(), ClientDataDir() + "/logs"}) {
    EXPECT_EQ(modeOf(dir), 0700u) << dir;
  }
}

TEST_F(DataDirTest, TightensAWiderMode) {
  fs::create_directories(ClientDataDir());
  ::chmod(root_.File("Brisdal").c_str(), 0755);
  ::chmod(ClientDataDir().c_str(), 0777);
  ASSERT_FALSE(EnsurePrivateDir(ClientDataDir()));
  EXPECT_EQ(modeOf(root_.File("Brisdal")), 0700u);
  EXPECT_EQ(modeOf(ClientDataDir()), 0700u);
}

// A link anywhere below the data root is refused, not only at the directory itself, and
// nothing is made where it points.
TEST_F(DataDirTest, RefusesASymbolicLinkOnTheWay) {
  for (const std::string& link : {std::string("Brisdal"), std::string("Brisdal/Client")}) {
    fs::remove_all(root_.File("Brisdal"));
    fs::remove_all(root_.File("elsewhere"));
    fs::create_directories(root_.File("elsewhere"));
    fs::create_directories(fs::path(root_.File(link)).parent_path());
    fs::create_directory_symlink(root_.File("elsewhere"), root_.File(link));
    const Error err = EnsurePrivateDir(ClientDataDir() + "/logs");
    ASSERT_TRUE(err) << link;
    EXPECT_TRUE(Is(err, kSymlinkRefused)) << err.Text();
    EXPECT_EQ(err.Text(), "refusing symbolic link at " + root_.File(link));
    EXPECT_TRUE(fs::is_empty(root_.File("elsewhere"))) << link;
  }
}

TEST_F(DataDirTest, RefusesADirectoryOwnedBySomeoneElse) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  fs::create_directories(ClientDataDir());
  ASSERT_EQ(::chown(ClientDataDir().c_str(), 65534, 65534), 0);
  const Error err = EnsurePrivateDir(ClientDataDir());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), ClientDataDir() + " is owned by uid 65534, not 0");
}

// Outside the data root (a test's or an installer's directory) the walk starts at the
// nearest existing ancestor, which is trusted as it is.
TEST(DataDirOutsideTheRoot, MakesTheMissingPartPrivate) {
  TempDir other;
  ScopedEnv upper("PROGRAMDATA", "/nonexistent-data-root");
  ASSERT_FALSE(EnsurePrivateDir(other.File("a/b")));
  EXPECT_EQ(modeOf(other.File("a")), 0700u);
  EXPECT_EQ(modeOf(other.File("a/b")), 0700u);
  fs::create_directory_symlink(other.File("a"), other.File("l"));
  EXPECT_TRUE(Is(EnsurePrivateDir(other.File("l")), kSymlinkRefused));

  // A relative directory, below the working directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(other.path());
  EXPECT_FALSE(EnsurePrivateDir("r/s"));
  fs::current_path(cwd);
  EXPECT_EQ(modeOf(other.File("r/s")), 0700u);
}

}  // namespace
}  // namespace brisdal
