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
  Resolvectl resolvectl(script.Runner());
  ASSERT_FALSE(resolvectl.SetLink("Brisdal", {"10.77.0.1", "10.77.0.53"}));
  EXPECT_EQ(script.calls, (std::vector<std::string>{"resolvectl dns Brisdal 10.77.0.1 10.77.0.53",
                                                    "resolvectl domain Brisdal ~."}));
  ASSERT_FALSE(resolvectl.RevertLink("Brisdal"));
  EXPECT_EQ(script.calls.back(), "resolvectl revert Brisdal");
}

TEST(ResolvectlTest, AServerThatIsNoAddressRunsNothing) {
  testutil::ScriptedRunner script;
  Error err = Resolvectl(script.Runner()).SetLink("Brisdal", {"--interface=eth0"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "hostnet: bad DNS server \"--interface=eth0\"");
  EXPECT_TRUE(script.calls.empty());
}

TEST(ResolvectlTest, FailuresKeepTheCommandAndItsOutput) {
  testutil::ScriptedRunner script;
  script.failures["resolvectl dns Brisdal 10.77.0.1"] = "Failed to set DNS configuration";
  Error err = Resolvectl(script.Runner()).SetLink("Brisdal", {"10.77.0.1"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(),
            "hostnet: resolvectl dns Brisdal: resolvectl dns Brisdal 10.77.0.1: exit status 2 "
            "(Failed to set DNS configuration)");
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

TEST(ResolvectlTest, InChargeOnlyWhenRunningAndAskedByTheCLibrary) {
  brisdal::testutil::TempDir dir;
  const std::string runtime = dir.File("resolve");
  const std::string stub = runtime + "/stub-resolv.conf";
  const std::string resolv_conf = dir.File("resolv.conf");
  std::filesystem::create_directories(runtime);
  brisdal::testutil::WriteFile(stub, "nameserver 127.0.0.53\n");

  brisdal::testutil::WriteFile(resolv_conf, "nameserver 192.168.1.1\n");
  brisdal::testutil::WriteFile(runtime + "/io.systemd.Resolve", "");
  EXPECT_FALSE(ResolvedInCharge(resolv_conf, runtime));  // a plain file: not asked

  std::filesystem::remove(resolv_conf);
  ASSERT_EQ(::symlink(stub.c_str(), resolv_conf.c_str()), 0);
  EXPECT_TRUE(ResolvedInCharge(resolv_conf, runtime));

  std::filesystem::remove(runtime + "/io.systemd.Resolve");
  EXPECT_FALSE(ResolvedInCharge(resolv_conf, runtime));  // not running
}

}  // namespace
}  // namespace brisdal::hostnet
