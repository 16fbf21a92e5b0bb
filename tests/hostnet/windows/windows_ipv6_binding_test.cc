// WindowsHostNetwork's IPv6 bindings against a scripted PowerShell and a fake filtering
// engine.
#include <gtest/gtest.h>

#include "base/run.h"
#include "hostnet/adapters.h"
#include "hostnet/egress.h"
#include "hostnet/windows/testing/fake_ip_helper.h"
#include "hostnet/windows/testing/fake_wfp.h"
#include "hostnet/windows/testing/scripted_runner.h"
#include "hostnet/windows/windows_host_network.h"

namespace brisdal::hostnet {
namespace {

using testutil::Call;
using testutil::PowerShellCall;

constexpr uint64_t kEthLUID = 0x0006000001000000;

class WindowsIPv6BindingTest : public ::testing::Test {
 protected:
  WindowsIPv6BindingTest() {
    fake_.adapters = {{3, kEthLUID, kOperStatusUp, 6, "Wi-Fi [2]", "Intel(R) Wireless"},
                      {20, 0x35, kOperStatusUp, kIfTypeTunnel, "Brisdal", "Brisdal Tunnel"}};
  }

  void answer(const std::string& output) {
    script_.answer = [output](const Call&) { return testutil::Succeeded(output); };
  }
  void failWith(const std::string& output) {
    script_.answer = [output](const Call& call) { return testutil::Failed(call, output); };
  }

  testutil::FakeIpHelper fake_;
  testutil::FakeWfp wfp_;
  testutil::ScriptedRunner script_;
  WindowsHostNetwork host_{{.Api = fake_.Api(), .Wfp = wfp_.Api(), .Runner = script_.Runner()}};
};

TEST_F(WindowsIPv6BindingTest, CapturesTheBindingOfOneAdapter) {
  struct Case {
    std::string output;
    bool enabled;
    std::string name;
  };
  const Case cases[] = {
      {R"({"Enabled":true,"Name":"Wi-Fi [2]","ComponentID":"ms_tcpip6"})", true, "Wi-Fi [2]"},
      {R"({"enabled":false,"name":""})", false, "Wi-Fi [2]"},  // no name: the alias
      {"[{\"Enabled\":false,\"Name\":\"A\"},{\"Enabled\":true,\"Name\":\"B\"}]\r\n", false, "A"},
  };
  for (const Case& c : cases) {
    answer(c.output);
    Result<IPv6State> state = host_.CaptureIPv6State(3);
    ASSERT_TRUE(state) << c.output << ": " << state.error().Text();
    EXPECT_TRUE(state->Captured);
    EXPECT_EQ(state->Enabled, c.enabled) << c.output;
    EXPECT_EQ(state->InterfaceName, c.name);
    EXPECT_EQ(state->InterfaceIndex, 3u);
    EXPECT_EQ(state->InterfaceLUID, kEthLUID);
  }
  EXPECT_EQ(script_.calls.back(),
            PowerShellCall("Get-NetAdapterBinding -Name 'Wi-Fi `[2`]' -ComponentID ms_tcpip6 "
                           "-ErrorAction Stop | Select-Object Enabled,Name,ComponentID | "
                           "ConvertTo-Json -Compress"));
}

// A record that does not say whether IPv6 is bound must not pass for an unbound adapter,
// which the IPv6 block would then leave alone.
TEST_F(WindowsIPv6BindingTest, ABindingThatCannotBeReadFails) {
  struct Case {
    std::string output;
    std::string want;
  };
  const Case cases[] = {
      {"   ", "winnet: empty Get-NetAdapterBinding output for ifIndex 3 Name=\"Wi-Fi [2]\""},
      {"[]", "winnet: parse binding JSON: json: "},
      {"null", "winnet: parse binding JSON: binding record without Enabled / <nil> (null)"},
      {"{\"Name\":\"Wi-Fi\"}",
       "winnet: parse binding JSON: binding record without Enabled / json: "},
      {"not json", "winnet: parse binding JSON: json: "},
  };
  for (const Case& c : cases) {
    answer(c.output);
    Result<IPv6State> state = host_.CaptureIPv6State(3);
    ASSERT_FALSE(state) << c.output;
    EXPECT_EQ(state.error().Text().substr(0, c.want.size()), c.want) << state.error().Text();
  }
  failWith("Get-NetAdapterBinding : No MSFT_NetAdapterBindingSettingData objects found");
  Result<IPv6State> state = host_.CaptureIPv6State(3);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().Text(),
            "winnet: Get-NetAdapterBinding ms_tcpip6 Name=\"Wi-Fi [2]\": exit status 1 "
            "(Get-NetAdapterBinding : No MSFT_NetAdapterBindingSettingData objects found)");
}

TEST_F(WindowsIPv6BindingTest, AnUnknownIndexCapturesNothing) {
  Result<IPv6State> none = host_.CaptureIPv6State(0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Captured);
  Result<IPv6State> gone = host_.CaptureIPv6State(99);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "winnet: no adapter FriendlyName for ifIndex 99");
  EXPECT_TRUE(script_.calls.empty());
}

TEST_F(WindowsIPv6BindingTest, CapturesEveryEgressAdapter) {
  answer(R"({"Enabled":true,"Name":"Wi-Fi [2]"})");
  Result<std::vector<IPv6State>> states = CaptureAllEgressIPv6(host_, kTunnelAlias);
  ASSERT_TRUE(states) << states.error().Text();
  ASSERT_EQ(states->size(), 1u);
  EXPECT_EQ((*states)[0].InterfaceIndex, 3u);
}

// Unbinding is the host-wide IPv6 block; the adapters' binding, the user's, is never
// written.
TEST_F(WindowsIPv6BindingTest, UnbindingBlocksIPv6AndBindingLiftsTheBlock) {
  ASSERT_FALSE(host_.SetIPv6EnabledNamed(0, " Wi-Fi [2] ", false));
  EXPECT_EQ(wfp_.committed.filters.size(), 4u);
  EXPECT_FALSE(wfp_.Permits({.layer = wfp::kLayerAleAuthConnectV6, .protocol = 6}));
  EXPECT_TRUE(wfp_.Permits({.layer = wfp::kLayerAleAuthConnectV6, .loopback = true}));
  EXPECT_TRUE(wfp_.Permits({.layer = wfp::kLayerAleAuthConnectV4, .protocol = 6}));
  ASSERT_FALSE(host_.SetIPv6EnabledNamed(3, "", false));  // by index: the same block
  EXPECT_EQ(wfp_.committed.filters.size(), 4u);
  ASSERT_FALSE(host_.SetIPv6EnabledNamed(3, "", true));
  EXPECT_TRUE(wfp_.committed.filters.empty());
  ASSERT_FALSE(host_.SetIPv6EnabledNamed(0, " ", false));  // nothing named: nothing to do
  EXPECT_TRUE(wfp_.committed.filters.empty());
  EXPECT_TRUE(script_.calls.empty());
}

TEST_F(WindowsIPv6BindingTest, AnAdapterThatIsGoneIsNotFoundButItsBlockStillLifts) {
  Error by_index = host_.SetIPv6EnabledNamed(99, "", false);
  EXPECT_TRUE(Is(by_index, kNotFound)) << by_index.Text();
  Error by_name = host_.SetIPv6EnabledNamed(0, "Gone", false);
  EXPECT_TRUE(Is(by_name, kNotFound)) << by_name.Text();
  EXPECT_EQ(by_name.Text(), "winnet: no adapter for Alias=\"Gone\"");
  EXPECT_TRUE(wfp_.committed.filters.empty());

  ASSERT_FALSE(host_.SetIPv6EnabledNamed(3, "", false));
  EXPECT_FALSE(host_.SetIPv6EnabledNamed(0, "Gone", true));  // unplugged meanwhile
  EXPECT_TRUE(wfp_.committed.filters.empty());
  EXPECT_TRUE(script_.calls.empty());
}

}  // namespace
}  // namespace brisdal::hostnet
