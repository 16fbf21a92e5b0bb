// System tests in a network namespace of their own: the body runs in a forked child that
// first moves into a fresh network namespace, so whatever it creates (interfaces, routes,
// addresses, per-namespace sysctls) dies with the child, even when it crashes or an
// assertion fails. Traffic in such a body reaches only the namespace's own interfaces.
//
// The child reports its failures through gtest as usual (they are printed as they
// happen) and exits 1 when the body failed; a child that hangs is killed by an alarm. The
// parent must not have started threads the body relies on (the timer service included):
// only the forking thread survives in the child.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/run.h"

namespace brisdal::testutil {

inline constexpr unsigned kNetnsChildAlarmSeconds = 120;

inline void InNewNetns(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(kNetnsChildAlarmSeconds);
    if (::unshare(CLONE_NEWNET) != 0) {
      std::perror("unshare(CLONE_NEWNET)");
      std::fflush(nullptr);
      ::_exit(3);
    }
    const ::testing::TestResult* result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int parts_before = result->total_part_count();
    body();
    bool failed = false;
    for (int i = parts_before; i < result->total_part_count(); ++i) {
      failed = failed || result->GetTestPartResult(i).failed();
    }
    std::fflush(nullptr);
    ::_exit(failed ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "namespace child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "namespace child failed";
}

// Runs a command inside the namespace and fails the test when it fails.
inline std::string MustRun(const std::string& program, const std::vector<std::string>& args) {
  Result<std::string> out = Run(Context(), program, args);
  EXPECT_TRUE(out) << out.error().Text();
  return out.value_or("");
}

inline void WriteSysctl(const std::string& path, const std::string& value) {
  std::ofstream file(path);
  file << value;
  file.close();
  EXPECT_TRUE(file) << "write " << path;
}

// Loopback up and IPv6 off for interfaces created from now on, so that no router
// solicitation or multicast report reaches a tunnel device under test.
inline void PrepareNetns() {
  MustRun("ip", {"link", "set", "lo", "up"});
  WriteSysctl("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");
}

}  // namespace brisdal::testutil
