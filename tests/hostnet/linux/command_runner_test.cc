// The system programs the back end runs (ip, resolvectl) run as root: a PATH or a locale
// of the caller's must not choose them or change their messages, and a hung one must not
// hang the service.
#include "hostnet/linux/command_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "base/context.h"
#include "recoverylog/testing/temp_dir.h"

namespace brisdal::hostnet {
namespace {

using namespace std::chrono_literals;

TEST(SystemCommandRunner, FixedPathsAndTheCLocale) {
  brisdal::testutil::TempDir dir;
  const std::string planted = dir.File("env");
  std::ofstream(planted) << "#!/bin/sh\necho planted\n";
  ::chmod(planted.c_str(), 0755);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", dir.path().c_str(), 1);
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  Result<std::string> out = SystemCommandRunner()("env", {});
  ::setenv("PATH", saved.c_str(), 1);
  ::unsetenv("LC_ALL");
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(*out, std::string("PATH=") + kSystemSearchPath + "\nLC_ALL=C\n");
}

TEST(SystemCommandRunner, AProgramPastItsTimeLimitIsKilled) {
  Result<std::string> out = SystemCommandRunner(50ms)("sleep", {"30"});
  ASSERT_FALSE(out);
  EXPECT_TRUE(Is(out.error(), kDeadlineExceeded)) << out.error().Text();
}

}  // namespace
}  // namespace brisdal::hostnet
