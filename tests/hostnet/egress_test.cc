/*
 * Checks which adapters count as egress, meaning physical ways out of the host, and how their IPv6
 * state is captured. The tests run on fake hosts in memory, so no real interface is touched. The
 * listing tests build their own adapters, while the capture tests use the shared sample hosts and
 * inject faults into the fake's operations.
 */
#include "hostnet/egress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostnet/fake/fake_host_network.h"
#include "hostnet/testing/fake_hosts.h"

namespace brisdal::hostnet {
namespace {

FakeAdapter adapter(uint32_t index, std::string name, std::string description, uint32_t if_type,
                    uint32_t oper_status = kOperStatusUp) {
  FakeAdapter a;
  a.Info = AdapterInfo{index,   index * 100ull,  oper_status,
                       if_type, std::move(name), std::move(description)};
  return a;
}

FakeAdapter localOnly(FakeAdapter a) {
  a.Info.LocalOnly = true;
  return a;
}

TEST(Egress, OnlyActivePhysicalAdaptersCount) {
  const struct {
    std::string name;
    FakeAdapter a;
    bool egress;
  } cases[] = {
      {"ethernet", adapter(3, "Ethernet", "Intel Ethernet", 6), true},
      {"wireless", adapter(4, "Wi-Fi", "Wireless", 71), true},
      {"down", adapter(5, "Ethernet 2", "USB Ethernet", 6, 2), false},
      {"index 0", adapter(0, "Ghost", "Ghost", 6), false},
      {"loopback type", adapter(6, "lo", "lo", 24), false},
      {"tunnel type", adapter(7, "Teredo", "Teredo", 131), false},
      {"excluded alias", adapter(8, "Brisdal", "Virtual", 53), false},
      {"description Wintun", adapter(9, "Other VPN", "Wintun Userspace Tunnel", 53), false},
      {"description Loopback", adapter(10, "npcap", "Npcap Loopback Adapter", 6), false},
      {"description Brisdal", adapter(11, "X", "Brisdal Tunnel", 53), false},
      {"alias Wintun", adapter(12, "Wintun 2", "Virtual", 53), false},
      {"alias Brisdal", adapter(13, "Brisdal 2", "Virtual", 53), false},
      // The word tests are case-sensitive.
      {"description wintun", adapter(14, "V", "wintun", 53), true},
      {"local only (a container's bridge or veth)", localOnly(adapter(15, "docker0", "bridge", 6)),
       false},
  };
  // Every case gets a host with that adapter alone, so a list of one means it counted and an empty
  // list that it was left out. Being left out is not an error, hence the assertion on the result
  // first.
  for (const auto& c : cases) {
    FakeHostNetwork host(FakeHostState{.Adapters = {c.a}});
    // "Brisdal 2" is not equal to this alias yet must be left out, so the words are looked for in
    // the alias as well as in the description.
    Result<std::vector<uint32_t>> got = ListActiveEgressIfIndexes(host, "  Brisdal ");
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->size() == 1, c.egress) << c.name;
  }
}

TEST(Egress, EmptyExcludeAliasExcludesNothingByAlias) {
  FakeHostNetwork host(FakeHostState{.Adapters = {adapter(3, "VPN", "Virtual", 53)}});
  EXPECT_EQ(*ListActiveEgressIfIndexes(host, ""), std::vector<uint32_t>{3});
  // Neither the name nor the description holds an excluded word, so here the alias argument alone
  // decides.
  EXPECT_TRUE(ListActiveEgressIfIndexes(host, "VPN")->empty());
}

TEST(Egress, CaptureAllInAdapterOrder) {
  FakeHostNetwork host(testutil::PhysicalHostWithTunnel(true, false));
  Result<std::vector<IPv6State>> states = CaptureAllEgressIPv6(host, kTunnelAlias);
  ASSERT_TRUE(states) << states.error().Text();
  ASSERT_EQ(states->size(), 2u);
  EXPECT_EQ((*states)[0].InterfaceIndex, testutil::kEthIndex);
  EXPECT_EQ((*states)[0].InterfaceLUID, testutil::kEthLUID);
  EXPECT_EQ((*states)[0].InterfaceName, "Ethernet");
  EXPECT_TRUE((*states)[0].Enabled);
  EXPECT_TRUE((*states)[0].Captured);
  EXPECT_EQ((*states)[1].InterfaceName, "Wi-Fi");
  EXPECT_FALSE((*states)[1].Enabled);
}

TEST(Egress, CaptureAllStopsAtTheFirstFailure) {
  FakeHostNetwork host(testutil::PhysicalHost());
  // Skip = 1 lets the first adapter's capture pass, so the second, ifIndex 5, fails. The caller
  // then gets that error with the index in front, not a partial list.
  host.InjectFault(FakeOp::kCaptureIPv6State, {.Text = "cmdlet failed", .Skip = 1});
  Result<std::vector<IPv6State>> states = CaptureAllEgressIPv6(host, kTunnelAlias);
  ASSERT_FALSE(states);
  EXPECT_EQ(states.error().Text(), "winnet: IPv6 capture ifIndex 5: cmdlet failed");

  // A failure to list comes back with its text unchanged, as no adapter is involved yet.
  host.InjectFault(FakeOp::kListAdapters, {.Text = "no list"});
  EXPECT_EQ(CaptureAllEgressIPv6(host, kTunnelAlias).error().Text(), "no list");
}

}  // namespace
}  // namespace brisdal::hostnet
