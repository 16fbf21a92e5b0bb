// The authorized-user rules' system side on Windows, under the real calls: the token's
// user and elevation, the small files written and read without following a link, the
// directory flush and the directories made.
//
// protectPathACL is called for real, but what it set cannot be read back under Wine,
// which stores a file's DACL through its own mapping of the Unix mode bits. Nor can a
// reparse point be made there: the refusal of links runs only where the system makes
// them (Windows with links allowed to this user).
#include "ipc/identity.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/windows/wide.h"
#include "ipc/authorized_user.h"
#include "ipc/control_server.h"
#include "ipc/sid.h"

namespace brisdal::ipc {
namespace {

namespace fs = std::filesystem;

class IdentityOnWindows : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return root_.Dir() + "\\" + name; }

  // A symbolic link at link to the file target, when the system lets this process make
  // one. (Wine 8 reports success and makes nothing.)
  static bool MakeLink(const std::string& link, const std::string& target) {
    ::CreateSymbolicLinkW(Widen(link).c_str(), Widen(target).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = ::GetFileAttributesW(Widen(link).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }

  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempDataRoot root_;
};

TEST_F(IdentityOnWindows, TheProcessUserIsACanonicalNarrowSID) {
  Result<std::string> sid = processUserSID();
  ASSERT_TRUE(sid) << sid.error().Text();
  EXPECT_EQ(ParseSID(*sid).value(), *sid);
  EXPECT_FALSE(IsBroadSID(*sid));
  (void)processElevated();  // either answer is right; it must not fail or hang
}

TEST_F(IdentityOnWindows, LineFilesRoundTripAndAreReplacedWhole) {
  const std::string path = Path("sid");
  for (const bool no_follow : {true, false}) {
    SCOPED_TRACE(no_follow);
    ASSERT_FALSE(writeLineFile(path, "S-1-5-21-1-2-3-1001-and-more", no_follow));
    ASSERT_FALSE(writeLineFile(path, "S-1-5-21-1-2-3-1001", no_follow));
    EXPECT_EQ(Contents(path), "S-1-5-21-1-2-3-1001\n");
    EXPECT_EQ(readSmallFile(path).value(), "S-1-5-21-1-2-3-1001\n");
  }
}

TEST_F(IdentityOnWindows, ReadingRefusesWhatIsNotASmallPlainFile) {
  Result<std::string> missing = readSmallFile(Path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), kErrNotExist)) << missing.error().Text();

  fs::create_directory(Path("dir"));
  EXPECT_FALSE(readSmallFile(Path("dir")));

  std::ofstream(Path("big")) << std::string(4097, 'S');
  EXPECT_EQ(readSmallFile(Path("big")).error().Text(), "ipc: " + Path("big") + " is larger than 4096 bytes");
}

TEST_F(IdentityOnWindows, ReparsePointsAreNeitherReadNorWrittenThrough) {
  const std::string target = Path("target");
  std::ofstream(target, std::ios::binary) << "S-1-1-0\n";
  const std::string link = Path("link");
  if (!MakeLink(link, target)) GTEST_SKIP() << "this system makes no symbolic links";
  const std::string refused = "ipc: refusing reparse point / symlink at " + link;
  EXPECT_EQ(RejectReparsePoint(link).Text(), refused);
  EXPECT_EQ(readSmallFile(link).error().Text(), refused);
  EXPECT_EQ(writeLineFile(link, "S-1-5-21-1-2-3-1001", true).Text(), refused);
  EXPECT_EQ(protectPathACL(link).Text(), "ipc: SetNamedSecurityInfo " + link + ": " + refused);
  EXPECT_EQ(Contents(target), "S-1-1-0\n") << "the target is untouched";
}

TEST_F(IdentityOnWindows, RejectReparsePointTellsMissingFromPresent) {
  EXPECT_FALSE(RejectReparsePoint(root_.Dir()));
  for (const std::string& missing : {Path("missing"), Path("no\\such\\dir")}) {
    SCOPED_TRACE(missing);
    EXPECT_TRUE(Is(RejectReparsePoint(missing), kErrNotExist)) << RejectReparsePoint(missing).Text();
  }
}

TEST_F(IdentityOnWindows, DirectoriesAreMadeAndFlushed) {
  const std::string deep = root_.Dir() + "/a/b\\c";
  ASSERT_FALSE(makeDirs(deep));
  EXPECT_TRUE(fs::is_directory(Widen(deep)));
  EXPECT_FALSE(makeDirs(deep)) << "made already";
  EXPECT_FALSE(syncDir(deep));

  std::ofstream(Path("file")) << "x";
  const Error err = makeDirs(Path("file") + "\\below");
  EXPECT_EQ(err.Text().rfind("mkdir " + Path("file") + ": ", 0), 0u) << err.Text();
  EXPECT_TRUE(syncDir(Path("missing")));
}

TEST_F(IdentityOnWindows, ProtectingAPathSucceeds) {
  fs::create_directory(Path("dir"));
  std::ofstream(Path("dir\\file")) << "x";
  EXPECT_FALSE(protectPathACL(Path("dir")));
  EXPECT_FALSE(protectPathACL(Path("dir\\file")));
  const Error missing = protectPathACL(Path("missing"));
  EXPECT_EQ(missing.Text().rfind("ipc: SetNamedSecurityInfo " + Path("missing") + ": ", 0), 0u) << missing.Text();
}

}  // namespace
}  // namespace brisdal::ipc
