#include "node/reset_secret.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diag/temp_dir.h"

namespace brisdal::node {
namespace {

using ::testing::HasSubstr;

class ResetSecretTest : public ::testing::Test {
 protected:
  std::string dir() const { return dir_.path().string(); }
  std::string file() const { return dir() + "/" + kResetSecretFile; }

  diag::TempDir dir_;
};

// The first start makes a private file; every later start reads the same secret.
TEST_F(ResetSecretTest, MadeOnFirstStartAndKept) {
  auto first = LoadOrCreateResetSecret(dir());
  ASSERT_TRUE(first) << first.error().Text();
  struct stat st {};
  ASSERT_EQ(::lstat(file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(*first, transport::quic::ResetSecret{});
  auto again = LoadOrCreateResetSecret(dir());
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(::access((file() + ".brisdal-tmp").c_str(), F_OK), -1);
}

// What may stand at the path instead of our own private file is refused, never
// followed, repaired or replaced.
TEST_F(ResetSecretTest, RefusesWhatIsNotAPrivateFile) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* want;
  };
  const std::string valid = "KioqKioqKioqKioqKioqKioqKioqKioqKioqKioqKio=\n";  // 32 bytes
  auto write = [](const std::string& path, const std::string& text, mode_t mode) {
    diag::WriteFile(path, text);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  const std::vector<Case> cases = {
      {"symbolic link",
       [&](const std::string& path) {
         write(path + ".target", valid, 0600);
         ASSERT_EQ(::symlink((path + ".target").c_str(), path.c_str()), 0);
       },
       "is a symbolic link"},
      {"readable by others", [&](const std::string& path) { write(path, valid, 0644); },
       "has mode 0644, want 0600"},
      {"readable by the group", [&](const std::string& path) { write(path, valid, 0640); },
       "has mode 0640, want 0600"},
      {"a directory", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
       "is not a regular file"},
      {"too short", [&](const std::string& path) { write(path, "AAAA\n", 0600); },
       "want 32 bytes, got 3"},
      {"not Base64", [&](const std::string& path) { write(path, "not base64!\n", 0600); },
       kResetSecretFile},
  };
  for (const Case& c : cases) {
    diag::TempDir dir;
    const std::string path = dir.path().string() + "/" + kResetSecretFile;
    ASSERT_NO_FATAL_FAILURE(c.make(path)) << c.name;
    auto secret = LoadOrCreateResetSecret(dir.path().string());
    ASSERT_FALSE(secret) << c.name;
    EXPECT_THAT(secret.error().Text(), HasSubstr("node: reset secret: ")) << c.name;
    EXPECT_THAT(secret.error().Text(), HasSubstr(c.want)) << c.name;
  }
}

}  // namespace
}  // namespace brisdal::node
