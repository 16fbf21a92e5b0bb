// The system runner under the real system (Wine's programs under Wine).
#include "hostnet/windows/command_runner.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "base/context.h"
#include "base/windows/wide.h"
#include "hostnet/windows/powershell.h"

namespace brisdal::hostnet {
namespace {

TEST(SystemCommandRunnerTest, RunsProgramsOfTheSystemDirectory) {
  const CommandRunner run = SystemCommandRunner();
  RunOutput out = run("cmd", {"/c", "echo hello"});
  ASSERT_FALSE(out.Err) << out.Err.Text();
  EXPECT_EQ(out.Output, "hello\r\n");

  out = run("cmd", {"/c", "echo broken & exit 3"});
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Err.Text(), "cmd /c echo broken & exit 3: exit status 3 (broken)");
  const auto* exit = As<ExitError>(ProcessError(out));
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->ExitCode(), 3);
}

// A console program writes to the pipe in the console's OEM code page; what comes back is
// UTF-8.
TEST(SystemCommandRunnerTest, ReadsWhatAProgramWritesInTheOEMCodePage) {
  const RunOutput out = SystemCommandRunner()("cmd", {"/c", "echo WLAN \xC3\x84"});
  ASSERT_FALSE(out.Err) << out.Err.Text();
  EXPECT_EQ(out.Output, "WLAN \xC3\x84\r\n");
}

TEST(SystemCommandRunnerTest, FindsPowerShellInItsFolder) {
  const RunOutput out = RunPowerShell(SystemCommandRunner(), "exit 0");
  EXPECT_FALSE(out.Err) << out.Err.Text();
}

// A program beside the tests, on PATH as well, is still not one of the system's.
TEST(SystemCommandRunnerTest, NeverRunsAProgramFromPathOrTheWorkingDirectory) {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::wstring dir(self, n);
  const std::wstring name = dir.substr(dir.find_last_of(L'\\') + 1);
  dir.resize(dir.find_last_of(L'\\'));
  ASSERT_TRUE(::SetCurrentDirectoryW(dir.c_str()));
  std::wstring old_path(32767, L'\0');
  old_path.resize(::GetEnvironmentVariableW(L"PATH", old_path.data(), 32767));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"PATH", dir.c_str()));

  const RunOutput out = SystemCommandRunner()(Narrow(name), {"--gtest_list_tests"});
  ::SetEnvironmentVariableW(L"PATH", old_path.c_str());
  EXPECT_TRUE(Is(out.Err, kExecNotFound)) << out.Err.Text();
}

TEST(SystemCommandRunnerTest, EndsAProgramPastItsTimeLimit) {
  const RunOutput out = SystemCommandRunner(std::chrono::milliseconds(300))(
      "cmd", {"/c", "for /L %i in (1,0,2) do @rem"});
  EXPECT_TRUE(Is(ProcessError(out), kDeadlineExceeded)) << out.Err.Text();
}

}  // namespace
}  // namespace brisdal::hostnet
