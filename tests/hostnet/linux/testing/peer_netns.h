// A peer of the test's namespace: a child process waiting in a network namespace of its
// own, into which the test moves one end of a veth pair and where it runs commands
// (through nsenter), to stand for a host behind us (a container) or beside us (a
// neighbour). The child ends, and its namespace with it, when the object goes.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tun/testing/netns.h"

namespace brisdal::hostnet::testutil {

class PeerNetns {
 public:
  PeerNetns() {
    int ready[2], hold[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(hold), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      if (::unshare(CLONE_NEWNET) != 0) ::_exit(3);
      (void)!::write(ready[1], "r", 1);
      char c = 0;
      (void)!::read(hold[0], &c, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    Run("ip", {"link", "set", "lo", "up"});
  }
  ~PeerNetns() {
    ::close(hold_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  PeerNetns(const PeerNetns&) = delete;
  PeerNetns& operator=(const PeerNetns&) = delete;

  // Moves an interface of the test's namespace into the peer's.
  void Take(const std::string& if_name) {
    brisdal::testutil::MustRun("ip", {"link", "set", if_name, "netns", std::to_string(pid_)});
  }

  // Runs a command in the peer's namespace; the test fails when it fails.
  std::string Run(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), {"-t", std::to_string(pid_), "-n", program});
    return brisdal::testutil::MustRun("nsenter", args);
  }

  // Runs a command there that may fail; whether it succeeded.
  bool Try(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), {"-t", std::to_string(pid_), "-n", program});
    return static_cast<bool>(brisdal::Run(Context(), "nsenter", args));
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
};

}  // namespace brisdal::hostnet::testutil
