// resolved sends a name under an uplink's domain to that uplink's server, however the
// tunnel link is set: while connected every other link's domains sit on the tunnel link,
// and disconnecting, or the recovery after a crash, gives them back.
#include "hostnet/linux/resolved_domains.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "hostnet/linux/testing/scripted_runner.h"
#include "recoverylog/testing/temp_dir.h"

namespace brisdal::hostnet {
namespace {

using Calls = std::vector<std::string>;

class ResolvedDomainsTest : public ::testing::Test {
 protected:
  brisdal::testutil::TempDir dir;
  std::string backup = dir.File("data/resolved-domains.backup");
  testutil::ScriptedRunner script;
  Resolvectl resolvectl{script.Runner()};
  ResolvedDomains domains{resolvectl, backup};
};

TEST_F(ResolvedDomainsTest, EveryOtherLinksDomainsMoveAndComeBack) {
  // lo stands for the uplink: Restore skips links that are gone, and lo is always there.
  script.outputs["resolvectl domain"] =
      "Global: example.org\nLink 1 (lo): corp.example ~lan\nLink 9 (Brisdal): ~.\n"
      "Link 3 (gone0): ~old.example\nLink 4 (eth1):\n";
  Result<std::vector<std::string>> moved = domains.TakeOver("Brisdal");
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(*moved, (Calls{"~old.example", "corp.example", "~lan"}));
  EXPECT_EQ(script.calls, (Calls{"resolvectl domain", "resolvectl domain gone0 ", "resolvectl domain lo "}));

  // A crash, and a connect again: the links carry none now, the backup keeps the originals.
  script.outputs["resolvectl domain"] = "Link 1 (lo):\nLink 3 (gone0):\n";
  ASSERT_TRUE(domains.TakeOver("Brisdal"));
  script.calls.clear();
  ASSERT_FALSE(domains.Restore());
  EXPECT_EQ(script.calls, (Calls{"resolvectl domain lo corp.example ~lan"}));
  EXPECT_FALSE(std::filesystem::exists(backup));
  script.calls.clear();
  ASSERT_FALSE(domains.Restore()) << "nothing to restore: success";
  EXPECT_TRUE(script.calls.empty());
}

TEST_F(ResolvedDomainsTest, TheTunnelLinkGetsThemBesideTheCatchAll) {
  ASSERT_FALSE(resolvectl.SetLink("Brisdal", {"10.77.0.1"}, {"corp.example", "~lan"}));
  EXPECT_EQ(script.calls, (Calls{"resolvectl dns Brisdal 10.77.0.1",
                                 "resolvectl domain Brisdal ~. corp.example ~lan"}));
  EXPECT_EQ(resolvectl.SetLinkDomains("eth0", {"--set-dns=1.1.1.1"}).Text(),
            "hostnet: bad DNS domain \"--set-dns=1.1.1.1\"");
}

TEST_F(ResolvedDomainsTest, AFailedListingChangesNothing) {
  script.failures["resolvectl domain"] = "Failed to connect to resolved";
  EXPECT_FALSE(domains.TakeOver("Brisdal"));
  EXPECT_FALSE(std::filesystem::exists(backup));
}

}  // namespace
}  // namespace brisdal::hostnet
