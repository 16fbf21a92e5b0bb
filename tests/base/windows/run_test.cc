#include "base/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/windows/command_line.h"

namespace brisdal {
namespace {

using namespace std::chrono_literals;

TEST(QuoteArgument, FollowsTheCRuntimeRules) {
  struct Case {
    std::string arg, want;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"back\\slash", "back\\slash"},              // no quoting: backslashes stand
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},           // two backslashes before a quote
      {"\"C:\\svc.exe\" -service", "\"\\\"C:\\svc.exe\\\" -service\""},  // sc.exe binPath=
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteArgument(c.arg), c.want) << c.arg;
  EXPECT_EQ(BuildCommandLine("C:\\x y\\p.exe", {"a", "b c"}), "\"C:\\x y\\p.exe\" a \"b c\"");
}

// The child's own C runtime parses what BuildCommandLine wrote: every argument comes back
// whole, whatever blanks, quotes and backslashes it holds.
TEST(RunOnWindows, TheChildGetsExactlyTheArguments) {
  const std::vector<std::string> args = {
      "plain", "", "a b", "say \"hi\"", "trailing\\", "C:\\Program Files\\", "a\\\\\"b",
      "\"C:\\Program Files\\Brisdal\\brisdal-service.exe\" -service", "%PATH%", "&|<>^"};
  Result<std::string> out = brisdal::Run(Background(), ARGV_ECHO, args);
  ASSERT_TRUE(out) << out.error().Text();
  std::string want;
  for (const std::string& a : args) want += "[" + a + "]\n";
  want += "done\n";
  EXPECT_EQ(*out, want);
}

TEST(RunOnWindows, AFailingExitCarriesItsStatusAndOutput) {
  Result<std::string> out = brisdal::Run(Background(), ARGV_ECHO, {"--exit", "3"});
  ASSERT_FALSE(out);
  const ExitError* exit = As<ExitError>(out.error());
  ASSERT_NE(exit, nullptr) << out.error().Text();
  EXPECT_EQ(exit->ExitCode(), 3);
  EXPECT_EQ(out.error().Text(), std::string(ARGV_ECHO) + " --exit 3: exit status 3 ()");
}

TEST(RunOnWindows, AnEndedContextKillsTheProgramAndReturnsAtOnce) {
  auto [ctx, cancel] = WithTimeout(Background(), 300ms);
  const auto start = std::chrono::steady_clock::now();
  Result<std::string> out = brisdal::Run(ctx, ARGV_ECHO, {"--wait"});
  cancel();
  ASSERT_FALSE(out);
  EXPECT_TRUE(Is(out.error(), kDeadlineExceeded)) << out.error().Text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(RunOnWindows, AProgramNotOnThePathIsNotFound) {
  RunOptions options{.SearchPath = std::string("C:\\nonexistent;relative\\dir")};
  Result<std::string> out = brisdal::Run(Background(), "argv_echo", {}, options);
  ASSERT_FALSE(out);
  EXPECT_TRUE(Is(out.error(), kExecNotFound)) << out.error().Text();
}

}  // namespace
}  // namespace brisdal
