// The control socket's listener under attack by an admitted or a refused local user.
// Needs root: the test runs as an administrator, children switch to other users.

#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diag/log.h"
#include "ipc/control_server.h"
#include "ipc/fake_manager.h"
#include "ipc/linux/linux_sid.h"

namespace brisdal::ipc {
namespace {

constexpr uid_t kStrangerUid = 4343;

int connectTo(int fd, const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

// Every descriptor number the process may still open, taken; given back when destroyed.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = 256;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd; (fd = ::dup(0)) >= 0;) taken_.push_back(fd);
    EXPECT_EQ(errno, EMFILE);
  }
  ~DescriptorsExhausted() {
    for (int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

TEST(UnixListenerSystemTest, RunningOutOfDescriptorsAtAcceptIsWaitedOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  diag::InitDefault(nullptr);
  FakeManager mgr;
  ControlServer server(mgr);
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  {
    DescriptorsExhausted exhausted;
    ASSERT_EQ(connectTo(client, server.Path()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // accept fails, and fails again
  }
  // Once descriptors are back, the waiting client is served.
  pollfd p{client, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 10000), 1);
  char buf[256] = {};
  EXPECT_GT(::recv(client, buf, sizeof buf - 1, 0), 0);
  EXPECT_NE(std::string(buf).find(R"("type":"status")"), std::string::npos);
  ::close(client);
}

// A refused user reconnecting as fast as it can costs the event log one line, and what
// the log held before is still there.
TEST(UnixListenerSystemTest, ARefusedUserReconnectingWithoutEndIsLoggedOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  diag::InitDefault(nullptr);
  diag::Info("TEST", "earlier", "must stay in the ring");
  FakeManager mgr;
  ControlServer server(mgr);
  constexpr int kKnocks = 5000;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kStrangerUid) != 0 || ::setuid(kStrangerUid) != 0) ::_exit(3);
    for (int i = 0; i < kKnocks; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0 || connectTo(fd, server.Path()) != 0) ::_exit(2);
      char byte;
      if (::recv(fd, &byte, 1, 0) != 0) ::_exit(1);  // hung up without a byte
      ::close(fd);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  int refusals = 0;
  bool earlier_kept = false;
  for (const diag::Event& e : diag::Default()->EventRing().Snapshot()) {
    refusals += e.Event == "peer_refused";
    earlier_kept |= e.Event == "earlier";
  }
  EXPECT_EQ(refusals, 1);
  EXPECT_TRUE(earlier_kept);
}

}  // namespace
}  // namespace brisdal::ipc
