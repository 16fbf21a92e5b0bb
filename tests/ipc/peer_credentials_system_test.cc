// Needs root: children switch to other users to knock on the control socket.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/data_dir.h"
#include "diag/log.h"
#include "ipc/control_server.h"
#include "ipc/fake_manager.h"
#include "ipc/linux/linux_sid.h"

namespace brisdal::ipc {
namespace {

// Plain numbers are enough, because the child switches with setuid; neither user needs an account
// on the machine.
constexpr uid_t kAuthorizedUid = 4242;
constexpr uid_t kStrangerUid = 4343;

// What a child running as uid with the given groups sees: 0 when it is served a status
// snapshot, 1 when the service hangs up without a byte, 2 when it cannot connect.
int knockAs(const std::string& path, uid_t uid, const std::vector<gid_t>& groups) {
  // The child leaves by _exit on every path, so it never runs the inherited server's destructor,
  // which would join threads that do not exist after a fork.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The groups and the gid must change before the uid, since giving up root also gives up the
    // right to change them. The list replaces root's own supplementary groups, so only those
    // passed in count. Exit code 3 tells a failed switch from the three outcomes above.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
    Result<std::unique_ptr<ControlConn>> conn = DialControl(path);
    if (!conn) ::_exit(2);
    (void)(*conn)->Write("{\"v\":1,\"type\":\"status\"}\n");
    LineReader reader(**conn);
    Result<std::string> line = reader.ReadLine();
    ::_exit(line && line->find(R"("type":"status")") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which matches none of the expected codes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<gid_t> adminGroup() {
  for (const char* name : {"sudo", "wheel", "admin"}) {
    if (const struct group* g = ::getgrnam(name)) return g->gr_gid;
  }
  // With none of the three groups on the machine, the caller leaves out its administrator check.
  return std::nullopt;
}

TEST(PeerCredentialsSystemTest, OnlyAdmittedPeersAreServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  diag::InitDefault(nullptr);
  FakeManager mgr;
  ControlServer server(mgr, UserSID(kAuthorizedUid));

  EXPECT_EQ(knockAs(server.Path(), kAuthorizedUid, {}), 0);
  // 1 and not 2: a stranger can connect to the socket and is turned away only after that.
  EXPECT_EQ(knockAs(server.Path(), kStrangerUid, {}), 1);
  if (const std::optional<gid_t> admins = adminGroup()) {
    // The same uid as in the refusal above, so the group membership alone makes the difference.
    EXPECT_EQ(knockAs(server.Path(), kStrangerUid, {*admins}), 0);
  }
  bool refusal_logged = false;
  for (const diag::Event& e : diag::Default()->EventRing().Snapshot()) {
    refusal_logged |= e.Event == "peer_refused" && e.Message.find("uid=4343") != std::string::npos;
  }
  EXPECT_TRUE(refusal_logged);
}

TEST(PeerCredentialsSystemTest, AuthorizedGroupMembersAreServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  FakeManager mgr;
  ControlServer server(mgr, GroupSID(4545));
  // The gid 4545 is only a supplementary group here, as knockAs sets the primary gid to the uid,
  // 4343.
  EXPECT_EQ(knockAs(server.Path(), kStrangerUid, {4545}), 0);
  EXPECT_EQ(knockAs(server.Path(), kStrangerUid, {4546}), 1);
}

TEST(ProtectClientDataDirSystemTest, DirectoryAndEntriesBelongToRootOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDataRoot root;
  namespace fs = std::filesystem;
  fs::create_directories(ClientDataDir() + "/logs");
  const std::string file = ClientDataDir() + "/route-journal.json";
  // The temporary stream closes at the end of the statement, so the file is complete before its
  // mode and owner are loosened.
  std::ofstream(file) << "{}";
  ::chmod(file.c_str(), 0666);
  ::chown(file.c_str(), kStrangerUid, kStrangerUid);
  ::chmod(ClientDataDir().c_str(), 0777);

  // An Error tests true when it holds a failure, so false means success.
  ASSERT_FALSE(ProtectClientDataDir());
  struct Want {
    std::string path;
    mode_t mode;
  };
  for (const Want& w : {Want{ClientDataDir(), 0700}, Want{ClientDataDir() + "/logs", 0700}, Want{file, 0600}}) {
    struct stat st {};
    ASSERT_EQ(::stat(w.path.c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray one of
    // those would fail the check too.
    EXPECT_EQ(st.st_mode & 07777, w.mode) << w.path;
    EXPECT_EQ(st.st_uid, 0u) << w.path;
  }
  // The authorized user can no longer read or replace what the service keeps there.
  ASSERT_FALSE(ProvisionAuthorizedSID(UserSID(kAuthorizedUid)));
  EXPECT_FALSE(LockAuthorizedSIDACL());
  struct stat st {};
  ASSERT_EQ(::stat(AuthorizedSIDPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace brisdal::ipc
