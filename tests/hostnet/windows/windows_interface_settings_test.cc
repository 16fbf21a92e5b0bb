// WindowsHostNetwork's interface settings against a fake IP Helper and runner.
#include <gtest/gtest.h>

#include "base/windows/win_error.h"
#include "hostnet/windows/sockaddr_inet.h"
#include "hostnet/windows/testing/fake_ip_helper.h"
#include "hostnet/windows/testing/scripted_runner.h"
#include "hostnet/windows/windows_host_network.h"

namespace brisdal::hostnet {
namespace {

using std::chrono::milliseconds;
using testutil::AddressRow;
using testutil::Call;

constexpr uint32_t kTunIndex = 20;
constexpr uint64_t kTunLUID = 0x0035000002000000;

IPAddr addr(const std::string& text) { return *IPAddr::Parse(text); }

class WindowsInterfaceSettingsTest : public ::testing::Test {
 protected:
  WindowsInterfaceSettingsTest() {
    fake_.interface_row.Family = AF_INET;
    fake_.interface_row.InterfaceIndex = kTunIndex;
    fake_.interface_row.InterfaceLuid.Value = kTunLUID;
    fake_.interface_row.Metric = 5;
    fake_.interface_row.NlMtu = 1280;
    fake_.interface_row.ForwardingEnabled = TRUE;  // kept as read
  }
  void TearDown() override { EXPECT_EQ(fake_.tables_out, 0) << "a table was not freed"; }

  testutil::FakeIpHelper fake_;
  testutil::ScriptedRunner script_;
  WindowsHostNetwork host_{{.Api = fake_.Api(),
                            .Runner = script_.Runner(),
                            .AddressSettleTimeout = milliseconds(30),
                            .AddressPollInterval = milliseconds(5)}};
};

TEST_F(WindowsInterfaceSettingsTest, TheTunnelAddressAndMTUGoThroughNetsh) {
  ASSERT_FALSE(host_.SetTunnelAddress(" Brisdal ", *IPPrefix::Parse("10.77.0.2/24")));
  ASSERT_FALSE(host_.ResetTunnelAddress("Brisdal"));
  ASSERT_FALSE(host_.SetInterfaceMTU("Brisdal", 1280));
  EXPECT_EQ(
      script_.calls,
      (std::vector<Call>{{"netsh", "interface", "ip", "set", "address", "name=Brisdal", "static",
                          "10.77.0.2", "255.255.255.0", "none"},
                         {"netsh", "interface", "ip", "set", "address", "name=Brisdal", "dhcp"},
                         {"netsh", "interface", "ipv4", "set", "subinterface", "Brisdal",
                          "mtu=1280", "store=active"}}));
}

TEST_F(WindowsInterfaceSettingsTest, BadInputRunsNothing) {
  EXPECT_EQ(host_.SetTunnelAddress("", *IPPrefix::Parse("10.77.0.2/24")), kAliasRequired);
  EXPECT_EQ(host_.SetTunnelAddress("Brisdal", *IPPrefix::Parse("fd00::2/64")), kIPv4PrefixRequired);
  EXPECT_EQ(host_.ResetTunnelAddress(" "), kAliasRequired);
  EXPECT_EQ(host_.SetInterfaceMTU("", 1280), kAliasRequired);
  EXPECT_EQ(host_.SetInterfaceMTU("Brisdal", 0).Text(), "winnet: bad MTU 0");
  EXPECT_TRUE(script_.calls.empty());
}

TEST_F(WindowsInterfaceSettingsTest, ResettingTheAddressOfAnAdapterThatIsGoneIsNotFound) {
  script_.answer = [](const Call& call) {
    return testutil::Failed(call, "There is no such interface registered.\r\n");
  };
  Error err = host_.ResetTunnelAddress("Brisdal");
  EXPECT_TRUE(Is(err, kNotFound)) << err.Text();
  EXPECT_EQ(err.Text(),
            "netsh interface ip set address name=Brisdal dhcp: exit status 1 (There is no such "
            "interface registered.)");
}

TEST_F(WindowsInterfaceSettingsTest, FindsAnAddressOnItsInterface) {
  fake_.addresses = {AddressRow("10.77.0.2", 24, 21, 0x36),
                     AddressRow("10.77.0.2", 24, kTunIndex, kTunLUID, IpDadStateTentative)};
  Result<std::optional<UnicastIPv4Info>> found =
      host_.FindUnicastIPv4OnLUID(kTunLUID, addr("10.77.0.2"));
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(**found, (UnicastIPv4Info{addr("10.77.0.2"), 24, kTunIndex, kTunLUID, kDadTentative,
                                      false, kInfiniteLifetime, kInfiniteLifetime}));
  found = host_.FindUnicastIPv4OnLUID(kTunLUID, addr("10.77.0.3"));
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->has_value());
  EXPECT_EQ(host_.FindUnicastIPv4OnLUID(kTunLUID, addr("fd00::2")).error(), kIPv4AddrRequired);
  fake_.addresses_rc = ERROR_ACCESS_DENIED;
  EXPECT_EQ(host_.FindUnicastIPv4OnLUID(kTunLUID, addr("10.77.0.2")).error().Text(),
            "winnet: GetUnicastIpAddressTable: " + WinErrorText(ERROR_ACCESS_DENIED));
}

TEST_F(WindowsInterfaceSettingsTest, EnsureCreatesAMissingAddressAndForcesItPreferred) {
  fake_.created_dad = IpDadStateTentative;
  Result<UnicastIPv4Info> ensured =
      host_.EnsureTunnelUnicastIPv4(kTunLUID, kTunIndex, addr("10.77.0.2"), 24);
  ASSERT_TRUE(ensured) << ensured.error().Text();
  EXPECT_EQ(ensured->DadState, kDadPreferred);
  EXPECT_EQ(fake_.address_rows_initialised, 1);
  ASSERT_EQ(fake_.created_addresses.size(), 1u);
  const MIB_UNICASTIPADDRESS_ROW& created = fake_.created_addresses[0];
  EXPECT_EQ(IPv4Of(created.Address), addr("10.77.0.2"));
  EXPECT_EQ(created.InterfaceLuid.Value, kTunLUID);
  EXPECT_EQ(created.InterfaceIndex, kTunIndex);
  EXPECT_EQ(created.OnLinkPrefixLength, 24);
  EXPECT_EQ(created.PrefixOrigin, IpPrefixOriginManual);
  EXPECT_EQ(created.SuffixOrigin, IpSuffixOriginManual);
  EXPECT_EQ(created.ValidLifetime, kInfiniteLifetime);
  EXPECT_EQ(created.PreferredLifetime, kInfiniteLifetime);
  EXPECT_FALSE(created.SkipAsSource);
  EXPECT_EQ(created.DadState, IpDadStatePreferred);
  ASSERT_EQ(fake_.set_addresses.size(), 1u);
  EXPECT_EQ(fake_.set_addresses[0].DadState, IpDadStatePreferred);
}

TEST_F(WindowsInterfaceSettingsTest, EnsureOfAnAddressThatExistsDoesNotCreateItAgain) {
  MIB_UNICASTIPADDRESS_ROW old =
      AddressRow("10.77.0.2", 16, kTunIndex, kTunLUID, IpDadStateDeprecated);
  old.SkipAsSource = TRUE;
  old.ValidLifetime = 100;
  old.PrefixOrigin = IpPrefixOriginDhcp;
  fake_.addresses = {old};
  Result<UnicastIPv4Info> ensured =
      host_.EnsureTunnelUnicastIPv4(kTunLUID, kTunIndex, addr("10.77.0.2"), 24);
  ASSERT_TRUE(ensured) << ensured.error().Text();
  EXPECT_TRUE(fake_.created_addresses.empty());
  ASSERT_EQ(fake_.set_addresses.size(), 1u);
  const MIB_UNICASTIPADDRESS_ROW& set = fake_.set_addresses[0];
  EXPECT_EQ(set.DadState, IpDadStatePreferred);
  EXPECT_FALSE(set.SkipAsSource);
  EXPECT_EQ(set.OnLinkPrefixLength, 24);
  EXPECT_EQ(set.ValidLifetime, kInfiniteLifetime);
  EXPECT_EQ(set.PrefixOrigin, IpPrefixOriginDhcp);  // the rest as read
}

TEST_F(WindowsInterfaceSettingsTest, EnsureFindsTheInterfaceByItsIndexAlone) {
  fake_.luid_by_index[kTunIndex] = kTunLUID;
  Result<UnicastIPv4Info> ensured =
      host_.EnsureTunnelUnicastIPv4(0, kTunIndex, addr("10.77.0.2"), 24);
  ASSERT_TRUE(ensured) << ensured.error().Text();
  EXPECT_EQ(ensured->InterfaceLUID, kTunLUID);

  Error gone = host_.EnsureTunnelUnicastIPv4(0, 99, addr("10.77.0.2"), 24).error();
  EXPECT_EQ(gone.Text(), "winnet: no interface ifIndex=99 luid=0");
  EXPECT_TRUE(Is(gone, kNotFound));
  EXPECT_EQ(WinErrorCode(gone), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Is(host_.EnsureTunnelUnicastIPv4(0, 0, addr("10.77.0.2"), 24).error(), kNotFound));
}

// Another hand may create the address between the look and the create.
TEST_F(WindowsInterfaceSettingsTest, EnsureOfAnAddressCreatedMeanwhileGoesOn) {
  fake_.create_address_rc = ERROR_OBJECT_ALREADY_EXISTS;
  Result<UnicastIPv4Info> ensured =
      host_.EnsureTunnelUnicastIPv4(kTunLUID, kTunIndex, addr("10.77.0.2"), 24);
  ASSERT_TRUE(ensured) << ensured.error().Text();
  EXPECT_EQ(fake_.created_addresses.size(), 1u);
  EXPECT_EQ(fake_.set_addresses.size(), 1u);

  fake_.addresses.clear();
  fake_.create_address_rc = ERROR_ACCESS_DENIED;
  EXPECT_EQ(
      host_.EnsureTunnelUnicastIPv4(kTunLUID, kTunIndex, addr("10.77.0.2"), 24).error().Text(),
      "winnet: CreateUnicastIpAddressEntry: " + WinErrorText(ERROR_ACCESS_DENIED));
}

TEST_F(WindowsInterfaceSettingsTest, EnsureFailsWhenTheAddressDoesNotSettle) {
  fake_.addresses = {AddressRow("10.77.0.2", 24, kTunIndex, kTunLUID, IpDadStateTentative)};
  fake_.dad_after_set = IpDadStateTentative;
  Result<UnicastIPv4Info> ensured =
      host_.EnsureTunnelUnicastIPv4(kTunLUID, kTunIndex, addr("10.77.0.2"), 24);
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error().Text(),
            "winnet: tunnel IPv4 10.77.0.2 not ready dad=Tentative skipAsSource=false "
            "valid=4294967295 preferred=4294967295");
  EXPECT_GE(fake_.address_tables_read, 3);  // the first look, and more while it waited

  fake_.set_address_rc = ERROR_INVALID_PARAMETER;
  EXPECT_EQ(
      host_.EnsureTunnelUnicastIPv4(kTunLUID, kTunIndex, addr("10.77.0.2"), 24).error().Text(),
      "winnet: SetUnicastIpAddressEntry: " + WinErrorText(ERROR_INVALID_PARAMETER));
}

TEST_F(WindowsInterfaceSettingsTest, EnsureChecksItsInputBeforeTouchingTheSystem) {
  EXPECT_EQ(
      host_.EnsureTunnelUnicastIPv4(kTunLUID, kTunIndex, addr("10.77.0.2"), 33).error().Text(),
      "winnet: bad prefix 33");
  EXPECT_EQ(host_.EnsureTunnelUnicastIPv4(kTunLUID, kTunIndex, addr("fd00::2"), 24).error(),
            kIPv4AddrRequired);
  EXPECT_EQ(fake_.address_tables_read, 0);
}

TEST_F(WindowsInterfaceSettingsTest, HardeningTurnsWeakHostOffFixesTheMetricAndKeepsTheRest) {
  fake_.interface_row.WeakHostSend = TRUE;
  fake_.interface_row.WeakHostReceive = TRUE;
  fake_.interface_row.SitePrefixLength = 64;
  Result<HardenResult> hardened = host_.HardenTunnelIPv4Interface(kTunLUID, kTunIndex);
  ASSERT_TRUE(hardened) << hardened.error().Text();
  EXPECT_FALSE(hardened->SkippedSet);
  EXPECT_EQ(hardened->SkipReason, "");
  EXPECT_EQ(hardened->Before,
            (IpInterfaceSnapshot{AF_INET, kTunIndex, kTunLUID, 64, 1, 1, 5, 1280}));
  EXPECT_EQ(hardened->After, (IpInterfaceSnapshot{AF_INET, kTunIndex, kTunLUID, 0, 0, 0, 1, 1280}));
  EXPECT_EQ(fake_.interface_rows_initialised, 2);
  ASSERT_EQ(fake_.interface_asked.size(), 2u);
  EXPECT_EQ(fake_.interface_asked[0].Family, AF_INET);
  EXPECT_EQ(fake_.interface_asked[0].InterfaceLuid.Value, kTunLUID);
  EXPECT_EQ(fake_.interface_asked[0].InterfaceIndex, kTunIndex);
  ASSERT_EQ(fake_.set_interface_rows.size(), 1u);
  EXPECT_TRUE(fake_.set_interface_rows[0].ForwardingEnabled);
  EXPECT_EQ(fake_.set_interface_rows[0].NlMtu, 1280u);
  // A fixed metric below every physical adapter's automatic one: the tunnel's DNS servers
  // are asked first.
  EXPECT_FALSE(fake_.set_interface_rows[0].UseAutomaticMetric);
  EXPECT_EQ(fake_.set_interface_rows[0].Metric, 1u);
}

TEST_F(WindowsInterfaceSettingsTest, AStrongInterfaceStillGetsTheTunnelsMetric) {
  fake_.interface_row.UseAutomaticMetric = TRUE;
  Result<HardenResult> hardened = host_.HardenTunnelIPv4Interface(kTunLUID, kTunIndex);
  ASSERT_TRUE(hardened) << hardened.error().Text();
  EXPECT_FALSE(hardened->SkippedSet);
  ASSERT_EQ(fake_.set_interface_rows.size(), 1u);
  EXPECT_EQ(fake_.set_interface_rows[0].Metric, 1u);
}

TEST_F(WindowsInterfaceSettingsTest, HardeningAnInterfaceAlreadyHardenedChangesNothing) {
  fake_.interface_row.Metric = 1;
  Result<HardenResult> hardened = host_.HardenTunnelIPv4Interface(kTunLUID, kTunIndex);
  ASSERT_TRUE(hardened) << hardened.error().Text();
  EXPECT_TRUE(hardened->SkippedSet);
  EXPECT_EQ(hardened->SkipReason, "weak_host_already_disabled");
  EXPECT_EQ(hardened->Before, hardened->After);
  EXPECT_TRUE(fake_.set_interface_rows.empty());
}

TEST_F(WindowsInterfaceSettingsTest, HardeningFailures) {
  fake_.interface_row.WeakHostSend = TRUE;
  fake_.interface_row.SitePrefixLength = 64;
  struct Case {
    std::function<void(testutil::FakeIpHelper&)> arrange;
    std::string want;
  };
  const Case cases[] = {
      {[](auto& f) { f.get_interface_rc = ERROR_NOT_FOUND; },
       "winnet: GetIpInterfaceEntry: " + WinErrorText(ERROR_NOT_FOUND)},
      {[](auto& f) { f.set_interface_rc = ERROR_INVALID_PARAMETER; },
       "winnet: SetIpInterfaceEntry rc=87 msg=\"" + WinErrorText(ERROR_INVALID_PARAMETER) +
           "\" family=2 ifIndex=20 luid=14918173799219200 sitePrefixLength=64 "
           "weakHostSend_before=1 weakHostSend_desired=0 weakHostReceive_before=0 metric=5 "
           "nlMtu=1280"},
      {[](auto& f) { f.get_interface_rc_after_set = ERROR_NOT_FOUND; },
       "winnet: GetIpInterfaceEntry after Set: " + WinErrorText(ERROR_NOT_FOUND)},
      {[](auto& f) { f.set_interface_sticks = false; },
       "winnet: WeakHostSend still 1 after SetIpInterfaceEntry (want 0) ifIndex=20 "
       "luid=14918173799219200"},
      {[](auto& f) {
         f.interface_row.WeakHostSend = FALSE;
         f.interface_row.WeakHostReceive = TRUE;
         f.set_interface_sticks = false;
       },
       "winnet: WeakHostReceive still 1 after SetIpInterfaceEntry (want 0) ifIndex=20 "
       "luid=14918173799219200"},
  };
  for (const Case& c : cases) {
    testutil::FakeIpHelper fake = fake_;
    c.arrange(fake);
    WindowsHostNetwork host({.Api = fake.Api(), .Runner = script_.Runner()});
    Result<HardenResult> hardened = host.HardenTunnelIPv4Interface(kTunLUID, kTunIndex);
    ASSERT_FALSE(hardened) << c.want;
    EXPECT_EQ(hardened.error().Text(), c.want);
  }
  EXPECT_TRUE(Is(host_.HardenTunnelIPv4Interface(0, 0).error(), kNotFound));
}

}  // namespace
}  // namespace brisdal::hostnet
