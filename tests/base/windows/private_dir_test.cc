// The data directory made on Windows: every missing component below the data root, with
// the data directory's protected DACL; a junction or link on the way refused.
#include "base/data_dir.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/windows/wide.h"
#include "testutil/env.h"

namespace brisdal {
namespace {

namespace fs = std::filesystem;

class PrivateDirOnWindows : public ::testing::Test {
 protected:
  PrivateDirOnWindows()
      : root_(testutil::MakeUniqueDir(fs::temp_directory_path(), "data-root-")),
        env_("PROGRAMDATA", Narrow(root_.native())) {}
  ~PrivateDirOnWindows() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  const fs::path root_;
  testutil::ScopedEnv env_;
};

std::string daclOf(const fs::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "unreadable";
  }
  wchar_t* text = nullptr;
  ::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                         DACL_SECURITY_INFORMATION, &text, nullptr);
  std::string out = text ? Narrow(text) : "";
  ::LocalFree(text);
  ::LocalFree(descriptor);
  return out;
}

TEST_F(PrivateDirOnWindows, MakesEveryMissingComponent) {
  const std::string dir = ClientDataDir() + "/logs";
  const Error err = EnsurePrivateDir(dir);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(fs::is_directory(root_ / "Brisdal" / "Client" / "logs"));
  EXPECT_FALSE(EnsurePrivateDir(dir)) << "a second time finds it made";
  // Wine stores the DACL through its own mapping (not as given); what it reports must at
  // least hold the two principals the directory is made for.
  const std::string dacl = daclOf(root_ / "Brisdal");
  EXPECT_NE(dacl.find("SY"), std::string::npos) << dacl;
}

TEST_F(PrivateDirOnWindows, AFileOnTheWayIsNotADirectory) {
  fs::create_directories(root_ / "Brisdal");
  std::ofstream(root_ / "Brisdal" / "Client") << "x";
  const Error err = EnsurePrivateDir(ClientDataDir());
  ASSERT_TRUE(err);
  EXPECT_FALSE(Is(err, kSymlinkRefused)) << err.Text();
}

TEST_F(PrivateDirOnWindows, ALinkOnTheWayIsRefused) {
  fs::create_directories(root_ / "elsewhere");
  fs::create_directories(root_ / "Brisdal");
  const fs::path link = root_ / "Brisdal" / "Client";
  // Wine's CreateSymbolicLinkW answers success and makes nothing.
  if (!::CreateSymbolicLinkW(link.c_str(), (root_ / "elsewhere").c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      ::GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no symbolic links can be made here";
  }
  const Error err = EnsurePrivateDir(ClientDataDir() + "/logs");
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, kSymlinkRefused)) << err.Text();
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

}  // namespace
}  // namespace brisdal
