// WindowsHostNetwork's DNS servers against a scripted PowerShell.
#include <gtest/gtest.h>

#include "base/run.h"
#include "hostnet/windows/testing/fake_ip_helper.h"
#include "hostnet/windows/testing/scripted_runner.h"
#include "hostnet/windows/windows_host_network.h"

namespace brisdal::hostnet {
namespace {

using testutil::Call;
using testutil::PowerShellCall;

class WindowsDNSTest : public ::testing::Test {
 protected:
  WindowsDNSTest() {
    fake_.adapters = {{20, 0x35, kOperStatusUp, kIfTypeTunnel, "Brisdal", "Brisdal Tunnel"},
                      {9, 0x36, kOperStatusUp, 6, "O'Brien's *", "Ethernet"}};
  }

  // The next PowerShell run fails with output.
  void failWith(const std::string& output) {
    script_.answer = [output](const Call& call) { return testutil::Failed(call, output); };
  }
  // The next PowerShell run prints output.
  void answer(const std::string& output) {
    script_.answer = [output](const Call&) { return testutil::Succeeded(output); };
  }

  testutil::FakeIpHelper fake_;
  testutil::ScriptedRunner script_;
  WindowsHostNetwork host_{{.Api = fake_.Api(), .Runner = script_.Runner()}};
};

TEST_F(WindowsDNSTest, SetsTheServersInOrderAndFlushesTheResolverCache) {
  ASSERT_FALSE(host_.SetDNSServersOnAlias(" Brisdal ", {"10.77.0.1", "10.77.0.53"}));
  EXPECT_EQ(script_.calls,
            std::vector<Call>{PowerShellCall(
                "Set-DnsClientServerAddress -InterfaceAlias 'Brisdal' -ServerAddresses "
                "@('10.77.0.1','10.77.0.53') -ErrorAction Stop; Clear-DnsClientCache "
                "-ErrorAction Stop")});
}

// The alias can neither end its literal nor name more adapters than its own.
TEST_F(WindowsDNSTest, AnAliasReachesPowerShellAsALiteral) {
  ASSERT_FALSE(host_.SetDNSServersOnAlias("O'Brien's *", {"fd00::53"}));
  ASSERT_FALSE(host_.ClearDNSServersOnAlias("O'Brien's *"));
  EXPECT_EQ(script_.calls,
            (std::vector<Call>{
                PowerShellCall("Set-DnsClientServerAddress -InterfaceAlias 'O''Brien''s `*' "
                               "-ServerAddresses @('fd00::53') -ErrorAction Stop; Clear-DnsClientCache "
                               "-ErrorAction Stop"),
                PowerShellCall("Set-DnsClientServerAddress -InterfaceAlias 'O''Brien''s `*' "
                               "-ResetServerAddresses -ErrorAction Stop; Clear-DnsClientCache "
                               "-ErrorAction Stop")}));
}

TEST_F(WindowsDNSTest, AServerMustBeAnAddress) {
  Error err = host_.SetDNSServersOnAlias("Brisdal", {"10.77.0.1", "1.1.1.1'); Stop-Computer; ('"});
  EXPECT_EQ(err.Text(), "winnet: bad DNS server \"1.1.1.1'); Stop-Computer; ('\"");
  EXPECT_TRUE(script_.calls.empty());
}

TEST_F(WindowsDNSTest, AnEmptyListClears) {
  ASSERT_FALSE(host_.SetDNSServersOnAlias("Brisdal", {}));
  EXPECT_EQ(script_.calls,
            std::vector<Call>{PowerShellCall("Set-DnsClientServerAddress -InterfaceAlias 'Brisdal' "
                                             "-ResetServerAddresses -ErrorAction Stop; "
                                             "Clear-DnsClientCache -ErrorAction Stop")});
}

TEST_F(WindowsDNSTest, AFailedSetSaysWhatPowerShellSaid) {
  failWith("Set-DnsClientServerAddress : Access denied\r\n");
  Error err = host_.SetDNSServersOnAlias("Brisdal", {"10.77.0.1"});
  EXPECT_EQ(err.Text(),
            "winnet: Set-DnsClientServerAddress Alias=\"Brisdal\": exit status 1 "
            "(Set-DnsClientServerAddress : Access denied)");
  EXPECT_NE(As<ExitError>(err), nullptr);
}

TEST_F(WindowsDNSTest, ClearingTheServersOfAnAdapterThatIsGoneRunsNothing) {
  ASSERT_FALSE(host_.ClearDNSServersOnAlias("Gone"));
  EXPECT_TRUE(script_.calls.empty());
  EXPECT_EQ(host_.ClearDNSServersOnAlias("  "), kAliasRequired);
  EXPECT_EQ(host_.SetDNSServersOnAlias("", {"10.77.0.1"}), kAliasRequired);
  fake_.adapters_rc = ERROR_NOT_ENOUGH_MEMORY;
  EXPECT_TRUE(host_.ClearDNSServersOnAlias("Brisdal"));
  EXPECT_TRUE(script_.calls.empty());
}

TEST_F(WindowsDNSTest, AResetThatFindsNothingSucceeds) {
  const std::pair<std::string, bool> cases[] = {
      {"+ CategoryInfo : ObjectNotFound: (Brisdal:String) [Set-DnsClientServerAddress]", true},
      {"FullyQualifiedErrorId : CmdletizationQuery_NotFound_InterfaceAlias,Set-DnsClient", true},
      {"+ CategoryInfo : PermissionDenied", false},
  };
  for (const auto& [output, ok] : cases) {
    failWith(output);
    Error err = host_.ClearDNSServersOnAlias("Brisdal");
    EXPECT_EQ(!err, ok) << output;
    if (err) {
      EXPECT_EQ(err.Text(),
                "winnet: ResetServerAddresses Alias=\"Brisdal\": exit status 1 (" + output + ")");
    }
  }
}

TEST_F(WindowsDNSTest, ReadsTheServersOfAnInterface) {
  struct Case {
    std::string output;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {}},
      {"null\r\n", {}},
      {"[\"10.77.0.1\",\"10.77.0.53\"]", {"10.77.0.1", "10.77.0.53"}},
      {" \"10.77.0.1\" \r\n", {"10.77.0.1"}},
      {"10.77.0.1", {"10.77.0.1"}},
      {"\"10.77.0.1", {"10.77.0.1"}},
  };
  for (const Case& c : cases) {
    answer(c.output);
    Result<std::vector<std::string>> servers = host_.DNSServersOnInterface(20);
    ASSERT_TRUE(servers) << c.output << ": " << servers.error().Text();
    EXPECT_EQ(*servers, c.want) << c.output;
  }
  EXPECT_EQ(script_.calls.back(),
            PowerShellCall("(Get-DnsClientServerAddress -InterfaceIndex 20 -AddressFamily IPv4 "
                           "-ErrorAction Stop).ServerAddresses | ConvertTo-Json -Compress"));
}

TEST_F(WindowsDNSTest, ServersThatAreNoListFail) {
  for (const std::string output : {"{\"a\":1}", "[1,2]", "[\"10.77.0.1\""}) {
    answer(output);
    Result<std::vector<std::string>> servers = host_.DNSServersOnInterface(20);
    ASSERT_FALSE(servers) << output;
    const std::string text = servers.error().Text();
    EXPECT_EQ(text.rfind("winnet: parse DNS JSON: json: ", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - output.size() - 3), " (" + output + ")") << text;
  }
  failWith("Get-DnsClientServerAddress : No matching MSFT_DNSClientServerAddress objects");
  Result<std::vector<std::string>> servers = host_.DNSServersOnInterface(20);
  ASSERT_FALSE(servers);
  EXPECT_EQ(servers.error().Text(),
            "winnet: Get-DnsClientServerAddress: exit status 1 (Get-DnsClientServerAddress : No "
            "matching MSFT_DNSClientServerAddress objects)");
  EXPECT_EQ(host_.DNSServersOnInterface(0).error(), kIfIndexRequired);
}

}  // namespace
}  // namespace brisdal::hostnet
