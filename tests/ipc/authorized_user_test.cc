#include "base/data_dir.h"
#include "ipc/authorized_user.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ipc/control_listener.h"
#include "ipc/control_server.h"
#include "ipc/identity.h"
#include "ipc/sid.h"

namespace brisdal::ipc {
namespace {

namespace fs = std::filesystem;

class AuthorizedUserTest : public ::testing::Test {
 protected:
  // Skips the checks of ProvisionAuthorizedSID, so that broken or broad SIDs can be put in the
  // file.
  void WriteSIDFile(const std::string& content) {
    fs::create_directories(ClientDataDir());
    std::ofstream(AuthorizedSIDPath()) << content;
  }

  TempDataRoot root_;
};

TEST_F(AuthorizedUserTest, PathsLiveUnderTheDataRoot) {
  EXPECT_EQ(ClientDataDir(), root_.Dir() + "/Brisdal/Client");
  EXPECT_EQ(AuthorizedSIDPath(), root_.Dir() + "/Brisdal/Client/authorized-user.sid");
}

TEST_F(AuthorizedUserTest, LoadingTheSIDFile) {
  struct Case {
    const char* name;
    std::string content;
    std::string want_sid;
    std::string want_error;
  };
  // White space around the SID, including a carriage return, is cut off before parsing. An error
  // from the parser keeps its own "ipc: " after the outer text, hence the doubled prefix.
  const Case cases[] = {
      {"blank lines around", "\n\n  S-1-22-1-1000 \r\n\n", "S-1-22-1-1000", ""},
      {"white space only", " \n\t\n", "", "ipc: empty authorized SID file"},
      {"not a SID", "root\n", "", "ipc: parse authorized SID: ipc: invalid SID \"root\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSIDFile(c.content);
    Result<std::string> sid = LoadAuthorizedUserSID();
    if (c.want_error.empty()) {
      ASSERT_TRUE(sid) << sid.error().Text();
      EXPECT_EQ(*sid, c.want_sid);
    } else {
      ASSERT_FALSE(sid);
      EXPECT_EQ(sid.error().Text(), c.want_error);
    }
  }
}

TEST_F(AuthorizedUserTest, MissingSIDFileNamesTheRemedy) {
  Result<std::string> sid = LoadAuthorizedUserSID();
  ASSERT_FALSE(sid);
  EXPECT_EQ(sid.error().Text().rfind("ipc: authorized user SID not provisioned (" + AuthorizedSIDPath() + "): ", 0), 0u);
  EXPECT_NE(sid.error().Text().find(" — run installer or brisdal-service -provision-sid"), std::string::npos);
  // The longer message still wraps the underlying error, so callers can tell a missing file from a
  // bad one.
  EXPECT_TRUE(Is(sid.error(), kErrNotExist));
}

TEST_F(AuthorizedUserTest, BroadSIDsAreRefusedForListeningAndProvisioning) {
  // These are the well-known SIDs for Everyone, Authenticated Users, Interactive and the built-in
  // Users group, each of which stands for many accounts.
  for (const char* broad : {"S-1-1-0", "S-1-5-11", "S-1-5-4", "S-1-5-32-545"}) {
    SCOPED_TRACE(broad);
    // Written directly, because listening must refuse a broad SID already on disk, not just rely
    // on provisioning to keep it out.
    WriteSIDFile(std::string(broad) + "\n");
    Result<std::unique_ptr<ControlListener>> ln = ListenSecure(root_.Dir() + "/s.sock");
    ASSERT_FALSE(ln);
    EXPECT_EQ(ln.error().Text(), "ipc: authorized SID is too broad (" + std::string(broad) + ")");
    EXPECT_EQ(ProvisionAuthorizedSID(broad).Text(), "ipc: refusing broad SID " + std::string(broad));
  }
  // Spelled differently, Everyone is still Everyone.
  EXPECT_EQ(ProvisionAuthorizedSID("s-1-1-00").Text(), "ipc: refusing broad SID s-1-1-00");
}

TEST_F(AuthorizedUserTest, ProvisioningWritesTheSIDThroughATemporaryFile) {
  ASSERT_FALSE(ProvisionAuthorizedSID("S-1-22-1-1234"));
  std::ifstream in(AuthorizedSIDPath());
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "S-1-22-1-1234\n");
  // No temporary file may remain beside the finished one.
  EXPECT_FALSE(fs::exists(AuthorizedSIDPath() + ".tmp"));
  EXPECT_EQ(LoadAuthorizedUserSID().value(), "S-1-22-1-1234");
  EXPECT_EQ(ProvisionAuthorizedSID("not a sid").Text(), "ipc: invalid SID \"not a sid\"");
}

TEST_F(AuthorizedUserTest, TokenCommandsFollowTheCallersIdentity) {
  const std::string token = root_.Dir() + "/tok/sid.token";
  const std::string own = processUserSID().value();
  if (own == kSIDLocalSystem) {
    EXPECT_EQ(WriteSIDToken(token).Text(), "ipc: refusing LocalSystem as authorized GUI SID");
  } else {
    ASSERT_FALSE(WriteSIDToken(token));
    std::ifstream in(token);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, own + "\n");
  }
  if (processElevated()) {
    fs::create_directories(root_.Dir() + "/tok");
    std::ofstream(token) << "\r\n S-1-22-1-4321\t\n";
    ASSERT_FALSE(InstallAuthorizedSIDFromToken(token));
    EXPECT_EQ(LoadAuthorizedUserSID().value(), "S-1-22-1-4321");
  } else {
    EXPECT_EQ(InstallAuthorizedSIDFromToken(token).Text(), "ipc: InstallAuthorizedSIDFromToken requires elevation");
  }
}

}  // namespace
}  // namespace brisdal::ipc
