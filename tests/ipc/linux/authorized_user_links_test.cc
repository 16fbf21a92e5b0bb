// Symbolic links in the way of the authorized-user file, made with the file system's
// own calls: a Linux test, as Wine makes no links (its CreateSymbolicLinkW reports
// success and makes nothing); Windows' refusal of reparse points is tested where they
// can be made (tests/ipc/windows/identity_test.cc).
#include "ipc/authorized_user.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/data_dir.h"
#include "ipc/control_server.h"

namespace brisdal::ipc {
namespace {

namespace fs = std::filesystem;

class AuthorizedUserLinksTest : public ::testing::Test {
 protected:
  TempDataRoot root_;
};

TEST_F(AuthorizedUserLinksTest, SymbolicLinksAreRefused) {
  const std::string elsewhere = root_.Dir() + "/elsewhere";
  std::ofstream(elsewhere) << "S-1-22-1-1\n";
  fs::create_directories(ClientDataDir());
  fs::create_symlink(elsewhere, AuthorizedSIDPath());
  EXPECT_EQ(ProvisionAuthorizedSID("S-1-22-1-7").Text(), "ipc: refusing symlink at " + AuthorizedSIDPath());
  Result<std::string> loaded = LoadAuthorizedUserSID();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Text(), "ipc: refusing reparse point / symlink at " + AuthorizedSIDPath());

  // The data directory itself redirected elsewhere.
  fs::remove_all(root_.Dir() + "/Brisdal");
  fs::create_directories(root_.Dir() + "/Brisdal");
  fs::create_directories(root_.Dir() + "/target");
  fs::create_directory_symlink(root_.Dir() + "/target", ClientDataDir());
  EXPECT_EQ(ProvisionAuthorizedSID("S-1-22-1-7").Text(),
            "ipc: refusing reparse point / symlink at " + ClientDataDir());
  EXPECT_FALSE(fs::exists(root_.Dir() + "/target/authorized-user.sid"));

  // A link further up, at the product directory: the whole way below the data root is
  // walked without following one, when provisioning and when loading.
  fs::remove_all(root_.Dir() + "/Brisdal");
  fs::create_directories(root_.Dir() + "/target/Client");
  std::ofstream(root_.Dir() + "/target/Client/authorized-user.sid") << "S-1-22-1-1\n";
  fs::create_directory_symlink(root_.Dir() + "/target", root_.Dir() + "/Brisdal");
  EXPECT_EQ(ProvisionAuthorizedSID("S-1-22-1-7").Text(),
            "ipc: refusing reparse point / symlink at " + ClientDataDir());
  EXPECT_EQ(LoadAuthorizedUserSID().error().Text(),
            "ipc: refusing reparse point / symlink at " + ClientDataDir());
}

}  // namespace
}  // namespace brisdal::ipc
