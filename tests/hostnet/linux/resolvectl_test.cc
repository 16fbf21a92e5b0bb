/*
 * Checks the command lines that Resolvectl hands to its runner, how it reads their output, and how
 * the files on disk tell whether resolved's stub is in use. ScriptedRunner stands in for the real
 * program: it records each line in calls and answers by exact match, and a line it has no entry
 * for succeeds with empty output. The stub test needs no runner, only a temporary directory in
 * place of resolved's runtime directory.
 */
#include "hostnet/linux/resolvectl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "hostnet/linux/testing/scripted_runner.h"
#include "recoverylog/testing/temp_dir.h"

namespace brisdal::hostnet {
namespace {

TEST(ResolvectlTest, SetLinkRoutesEveryNameThroughTheLink) {
  testutil::ScriptedRunner script;
  // The runner's lambda holds a pointer to script, so script must outlive resolvectl.
  Resolvectl resolvectl(script.Runner());
  ASSERT_FALSE(resolvectl.SetLink("Brisdal", {"10.77.0.1", "10.77.0.53"}));
  // The order is checked too: the servers are set before "~.", the routing domain that matches
  // every name, sends all lookups to them.
  EXPECT_EQ(script.calls, (std::vector<std::string>{"resolvectl dns Brisdal 10.77.0.1 10.77.0.53",
                                                    "resolvectl domain Brisdal ~."}));
  ASSERT_FALSE(resolvectl.RevertLink("Brisdal"));
  EXPECT_EQ(script.calls.back(), "resolvectl revert Brisdal");
}

// The text would reach resolvectl as an option instead of a server, so it must be refused before
// the first command.
TEST(ResolvectlTest, AServerThatIsNoAddressRunsNothing) {
  testutil::ScriptedRunner script;
  Error err = Resolvectl(script.Runner()).SetLink("Brisdal", {"--interface=eth0"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "hostnet: bad DNS server \"--interface=eth0\"");
  EXPECT_TRUE(script.calls.empty());
}

TEST(ResolvectlTest, FailuresKeepTheCommandAndItsOutput) {
  testutil::ScriptedRunner script;
  // The key must equal the full line the runner builds, arguments included, or the call succeeds.
  script.failures["resolvectl dns Brisdal 10.77.0.1"] = "Failed to set DNS configuration";
  Error err = Resolvectl(script.Runner()).SetLink("Brisdal", {"10.77.0.1"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(),
            "hostnet: resolvectl dns Brisdal: resolvectl dns Brisdal 10.77.0.1: exit status 2 "
            "(Failed to set DNS configuration)");
  // The runner wraps the ExitError with %w, and it must still be found under the prefix that
  // SetLink adds.
  EXPECT_NE(As<ExitError>(err), nullptr);
}

TEST(ResolvectlTest, LinkServersReadsTheIPv4Servers) {
  struct Case {
    std::string output;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"Link 7 (Brisdal): 10.77.0.1 10.77.0.53\n", {"10.77.0.1", "10.77.0.53"}},
      {"Link 7 (Brisdal):\n", {}},
      {"Link 7 (Brisdal): 10.77.0.1:53 10.77.0.2#dns.example fd00::1\n", {"10.77.0.1", "10.77.0.2"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    testutil::ScriptedRunner script;
    script.outputs["resolvectl dns Brisdal"] = c.output;
    Result<std::vector<std::string>> servers = Resolvectl(script.Runner()).LinkServers("Brisdal");
    ASSERT_TRUE(servers) << c.output;
    EXPECT_EQ(*servers, c.want) << c.output;
  }
}

// The C library asks resolved only through a file that names nothing but its stub;
// resolved's own list of the uplinks' servers sends it to those servers directly.
TEST(ResolvectlTest, TheStubIsInUseOnlyWhenRunningAndTheFileNamesOnlyIt) {
  brisdal::testutil::TempDir dir;
  const std::string runtime = dir.File("resolve");
  const std::string resolv_conf = dir.File("resolv.conf");
  std::filesystem::create_directories(runtime);
  struct Case {
    const char* name;
    const char* link_to;  // a file in the runtime directory, or null for a plain file
    const char* content;
    bool stub;
  } const cases[] = {
      {"resolved's stub file", "stub-resolv.conf", "nameserver 127.0.0.53\noptions edns0\n", true},
      {"the static stub", nullptr, "# static\nnameserver 127.0.0.53\nnameserver 127.0.0.54\n", true},
      {"resolved's uplink list", "resolv.conf", "nameserver 192.168.1.1\n", false},
      {"a plain file", nullptr, "nameserver 192.168.1.1\n", false},
      {"the stub and an uplink", nullptr, "nameserver 127.0.0.53\nnameserver 192.168.1.1\n", false},
      {"no server at all", nullptr, "search lab.test\n", false},
  };
  // Marks resolved as running; an empty regular file is enough here.
  brisdal::testutil::WriteFile(runtime + "/io.systemd.Resolve", "");
  for (const Case& c : cases) {
    // A link left by the previous case would make symlink fail, or send WriteFile into the runtime
    // directory.
    std::filesystem::remove(resolv_conf);
    if (c.link_to != nullptr) {
      const std::string target = runtime + "/" + c.link_to;
      brisdal::testutil::WriteFile(target, c.content);
      ASSERT_EQ(::symlink(target.c_str(), resolv_conf.c_str()), 0);
    } else {
      brisdal::testutil::WriteFile(resolv_conf, c.content);
    }
    EXPECT_EQ(ResolvedStubInUse(resolv_conf, runtime), c.stub) << c.name;
  }

  // The file names only the stub, so the missing io.systemd.Resolve alone must turn the answer to
  // false.
  std::filesystem::remove(resolv_conf);
  brisdal::testutil::WriteFile(resolv_conf, "nameserver 127.0.0.53\n");
  std::filesystem::remove(runtime + "/io.systemd.Resolve");
  EXPECT_FALSE(ResolvedRunning(runtime));
  EXPECT_FALSE(ResolvedStubInUse(resolv_conf, runtime));  // not running
}

}  // namespace
}  // namespace brisdal::hostnet
