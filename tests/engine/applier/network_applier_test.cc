#include "engine/applier/network_applier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/testing/applier_fixture.h"

namespace brisdal::engine {
namespace {

using hostnet::FakeOp;
using hostnet::testutil::Addr;
using hostnet::testutil::kEthIndex;
using hostnet::testutil::kEthLUID;
using hostnet::testutil::kTunIndex;
using hostnet::testutil::kTunLUID;
using hostnet::testutil::kWlanIndex;
using hostnet::testutil::kWlanLUID;
using hostnet::testutil::Prefix;
using recoverylog::Mutation;
using Ids = std::vector<std::string>;

class NetworkApplierTest : public testutil::ApplierTest {
 protected:
  bool hasRoute(const std::string& dest) {
    for (const hostnet::FakeRoute& r : host_.State().Routes) {
      if (r.Route.Destination == Prefix(dest)) return true;
    }
    return false;
  }
};

const Ids kAllApplied = {"bypass-203.0.113.10",
                         "bypass-10.20.30.40",
                         "tun-addr",
                         "tunnel-guard",
                         "ipv6-phys-3",
                         "ipv6-phys-5",
                         "default-vpn-0.0.0.0/1",
                         "default-vpn-128.0.0.0/1",
                         "tun-dns"};

TEST_F(NetworkApplierTest, CaptureRecordsTheHostAndStartsTheJournal) {
  ASSERT_FALSE(applier_.Capture(plan_));

  EXPECT_TRUE(plan_.CapturedDefault.Present);
  EXPECT_EQ(plan_.CapturedDefault.NextHop, Addr("192.168.1.1"));
  EXPECT_EQ(plan_.CapturedDefault.InterfaceIndex, static_cast<int>(kEthIndex));
  EXPECT_EQ(plan_.CapturedDefault.InterfaceLUID, kEthLUID);
  ASSERT_EQ(plan_.CapturedIPv6.size(), 2u);  // loopback, down and tunnel adapters left out
  EXPECT_EQ(plan_.CapturedIPv6[0].InterfaceName, "Ethernet");
  EXPECT_TRUE(plan_.CapturedIPv6[0].Enabled);
  EXPECT_EQ(plan_.CapturedIPv6[1].InterfaceLUID, kWlanLUID);
  EXPECT_FALSE(plan_.CapturedIPv6[1].Enabled);
  EXPECT_EQ(plan_.CapturedIPv6Phys, true);
  EXPECT_EQ(plan_.CapturedIPv6IfIndex, kEthIndex);

  const recoverylog::Journal j = journal();
  EXPECT_EQ(j.Phase, "capture");
  EXPECT_FALSE(j.Pending);
  EXPECT_FALSE(j.Applied);
  EXPECT_EQ(j.OriginalDefault, (Mutation{.ID = "orig-default",
                                         .Kind = "original_default",
                                         .DestPrefix = "0.0.0.0/0",
                                         .NextHop = "192.168.1.1",
                                         .IfIndex = kEthIndex,
                                         .IfLUID = kEthLUID}));
  const Mutation eth{.ID = "orig-ipv6-3",
                     .Kind = "ipv6_set",
                     .IPv6IfIndex = kEthIndex,
                     .IPv6IfLUID = kEthLUID,
                     .IPv6IfName = "Ethernet",
                     .IPv6WasEnabled = true};
  EXPECT_EQ(j.OriginalIPv6Phys, eth);
  ASSERT_EQ(j.OriginalIPv6.size(), 2u);
  EXPECT_EQ(j.OriginalIPv6[0], eth);
  EXPECT_EQ(j.OriginalIPv6[1].ID, "orig-ipv6-5");
  EXPECT_EQ(j.OriginalIPv6[1].IPv6WasEnabled, false);
}

TEST_F(NetworkApplierTest, CaptureFailures) {
  host_.InjectFault(FakeOp::kGetIPv4DefaultRoute, {.Text = "no table"});
  EXPECT_EQ(applier_.Capture(plan_).Text(), "no table");
  EXPECT_FALSE(journalExists());

  host_.InjectFault(FakeOp::kCaptureIPv6State, {.Text = "cmdlet failed"});
  EXPECT_EQ(applier_.Capture(plan_).Text(),
            "routes: IPv6 capture: winnet: IPv6 capture ifIndex 3: cmdlet failed");
  EXPECT_FALSE(journalExists());
  EXPECT_TRUE(plan_.CapturedDefault.Present);
}

TEST_F(NetworkApplierTest, CaptureWithoutDefaultRouteStillJournals) {
  hostnet::FakeHostState s = host_.State();
  s.Routes.clear();
  ASSERT_FALSE(host_.SetState(s));
  ASSERT_FALSE(applier_.Capture(plan_));
  EXPECT_FALSE(plan_.CapturedDefault.Present);
  EXPECT_FALSE(journal().OriginalDefault);
  EXPECT_EQ(applier_.ApplyBypass(plan_).Text(), "routes: no default gateway for bypass");
}

TEST_F(NetworkApplierTest, BypassRoutesLeaveThroughTheInterfaceTheHostWouldUse) {
  plan_ = testutil::TunnelPlan(3);
  plan_.BypassHosts[2].NextHop = Addr("192.168.1.254");  // keeps its own next hop
  ASSERT_FALSE(applier_.Capture(plan_));
  ASSERT_FALSE(applier_.ApplyBypass(plan_));

  EXPECT_EQ(plan_.BypassHosts[0].NextHop, Addr("192.168.1.1"));
  EXPECT_EQ(plan_.BypassHosts[1].NextHop, Addr("10.20.0.1"));
  EXPECT_EQ(plan_.BypassHosts[2].NextHop, Addr("192.168.1.254"));
  const recoverylog::Journal j = journal();
  EXPECT_EQ(j.Phase, "bypass");
  ASSERT_EQ(j.Applied->size(), 3u);
  EXPECT_EQ((*j.Applied)[1], (Mutation{.ID = "bypass-10.20.30.40",
                                       .Kind = "bypass_route",
                                       .DestPrefix = "10.20.30.40/32",
                                       .NextHop = "10.20.0.1",
                                       .IfIndex = kWlanIndex,
                                       .IfLUID = kWlanLUID,
                                       .Metric = 1}));
  EXPECT_EQ((*j.Applied)[2].NextHop, "192.168.1.254");
  EXPECT_EQ((*j.Applied)[2].IfLUID, kEthLUID);

  const hostnet::FakeHostState s = host_.State();
  const hostnet::IPv4Route wlan{Prefix("10.20.30.40/32"), Addr("10.20.0.1"), kWlanIndex, kWlanLUID,
                                1};
  EXPECT_EQ(s.Routes[s.Routes.size() - 2].Route, wlan);
  EXPECT_EQ(events("bypass_added").size(), 3u);
  EXPECT_EQ(events("bypass_added")[1].Message, "ifIndex=5 nexthop=10.20.0.1 prefix=10.20.30.40/32");
}

TEST_F(NetworkApplierTest, NoBypassHostsChangesNothing) {
  plan_ = testutil::TunnelPlan(0);
  ASSERT_FALSE(applier_.Capture(plan_));
  ASSERT_FALSE(applier_.ApplyBypass(plan_));
  EXPECT_EQ(journal().Phase, "capture");
  EXPECT_EQ(host_.State(), captured_);
}

TEST_F(NetworkApplierTest, BypassRouteAdd) {
  // The fallback way counts as the change made.
  ASSERT_FALSE(applier_.Capture(plan_));
  host_.InjectFault(FakeOp::kAddRoute, {.Text = "CreateIpForwardEntry2 failed", .Skip = 1});
  ASSERT_FALSE(applier_.ApplyBypass(plan_));
  EXPECT_EQ(appliedIDs(), (Ids{"bypass-203.0.113.10", "bypass-10.20.30.40"}));
  EXPECT_TRUE(hasRoute("10.20.30.40/32"));
  ASSERT_FALSE(applier_.Restore(plan_));

  // When neither way works, what was applied is rolled back.
  ASSERT_FALSE(applier_.Capture(plan_));
  host_.InjectFault(FakeOp::kAddRoute, {.Text = "first", .Skip = 1});
  host_.InjectFault(FakeOp::kAddRouteFallback, {.Text = "second"});
  EXPECT_EQ(applier_.ApplyBypass(plan_).Text(), "routes: bypass 10.20.30.40/32: first / second");
  EXPECT_FALSE(journalExists());
  expectHostRestored();
}

// A delete matches destination, next hop and interface only: a bypass journaled over a
// route of the user's with that key would have the undo delete the user's route.
TEST_F(NetworkApplierTest, ABypassRouteTheUserHasAlreadyIsNeitherJournaledNorDeleted) {
  hostnet::FakeHostState s = host_.State();
  const hostnet::FakeRoute users{{Prefix("10.20.30.40/32"), Addr("10.20.0.1"), kWlanIndex, kWlanLUID, 0}};
  s.Routes.push_back(users);
  ASSERT_FALSE(host_.SetState(s));
  ASSERT_FALSE(applier_.Capture(plan_));
  ASSERT_FALSE(applier_.ApplyBypass(plan_));
  EXPECT_EQ(appliedIDs(), (Ids{"bypass-203.0.113.10"}));
  EXPECT_FALSE(journal().Pending);
  EXPECT_EQ(events("bypass_present").size(), 1u);
  EXPECT_EQ(host_.Calls(FakeOp::kAddRouteFallback), 0);

  ASSERT_FALSE(applier_.Restore(plan_));
  const std::vector<hostnet::FakeRoute>& routes = host_.State().Routes;
  EXPECT_NE(std::find(routes.begin(), routes.end(), users), routes.end());
  EXPECT_FALSE(hasRoute("203.0.113.10/32"));
}

TEST_F(NetworkApplierTest, TunnelAppliesEverythingInOrder) {
  ASSERT_FALSE(testutil::ApplyAll(applier_, plan_));

  const recoverylog::Journal j = journal();
  EXPECT_EQ(j.Phase, "tunnel");
  EXPECT_FALSE(j.Pending);
  EXPECT_EQ(appliedIDs(), kAllApplied);
  EXPECT_EQ((*j.Applied)[2], (Mutation{.ID = "tun-addr",
                                       .Kind = "tun_addr",
                                       .DestPrefix = "10.77.0.2/24",
                                       .TunName = "Brisdal"}));
  EXPECT_EQ((*j.Applied)[3], (Mutation{.ID = "tunnel-guard",
                                       .Kind = "tunnel_guard",
                                       .DestPrefix = "10.77.0.2/24",
                                       .TunName = "Brisdal"}));
  EXPECT_EQ(host_.State().TunnelGuard,
            (hostnet::FakeTunnelGuard{.Alias = "Brisdal", .Address = "10.77.0.2"}));
  EXPECT_EQ((*j.Applied)[4].IPv6NowEnabled, false);
  EXPECT_EQ((*j.Applied)[5].IPv6WasEnabled, false);  // already off: journaled, not touched
  EXPECT_EQ((*j.Applied)[8].DNS, (Ids{"10.77.0.1", "10.77.0.53"}));
  EXPECT_EQ((*j.Applied)[7], (Mutation{.ID = "default-vpn-128.0.0.0/1",
                                       .Kind = "default_vpn",
                                       .DestPrefix = "128.0.0.0/1",
                                       .NextHop = "0.0.0.0",
                                       .IfIndex = kTunIndex,
                                       .IfLUID = kTunLUID,
                                       .Metric = 1}));

  EXPECT_TRUE(plan_.DefaultViaTUN);
  EXPECT_TRUE(plan_.Gate.AddressApplied && plan_.Gate.DNSApplied && plan_.Gate.RoutesApplied);
  EXPECT_FALSE(plan_.Gate.PumpsStarted);

  const hostnet::FakeHostState s = host_.State();
  const hostnet::FakeAdapter& tun = s.Adapters.back();
  EXPECT_EQ(tun.DNS, (Ids{"10.77.0.1", "10.77.0.53"}));
  EXPECT_EQ(tun.Interface.NlMtu, 1400u);
  EXPECT_EQ(tun.Interface.WeakHostSend, 0);
  EXPECT_FALSE(s.Adapters[1].IPv6Enabled);
  EXPECT_EQ(host_.Calls(FakeOp::kSetIPv6EnabledNamed), 1);
  EXPECT_TRUE(hasRoute("0.0.0.0/1") && hasRoute("128.0.0.0/1"));
  EXPECT_TRUE(hasRoute("0.0.0.0/0"));  // the physical default route stays

  ASSERT_EQ(events("unicast_ok").size(), 1u);
  EXPECT_EQ(events("unicast_ok")[0].Message,
            "addr=10.77.0.2 dad=Preferred ifIndex=20 prefix=24 skip_as_source=false");
  EXPECT_EQ(events("iface_harden_before")[0].Message,
            "family=2 ifIndex=20 luid=14918173799219200 metric=5 nl_mtu=1500 "
            "site_prefix_length=64 weak_host_receive=1 weak_host_send=1");
  EXPECT_EQ(events("iface_hardened")[0].Message,
            "ifIndex=20 metric=5 nl_mtu=1500 site_prefix_length=0 skip_reason= skipped_set=false "
            "weak_host_receive=0 weak_host_send=0");
  ASSERT_EQ(events("added").size(), 2u);
  EXPECT_EQ(events("added")[1].Component, "ROUTE");
  EXPECT_EQ(events("added")[1].Message,
            "ifIndex=20 luid=14918173799219200 nexthop=0.0.0.0 prefix=128.0.0.0/1");
}

// Each failure of a tunnel step undoes everything applied before it, and the failed step
// itself as far as it got: an address set before the hardening failed is taken off again.
TEST_F(NetworkApplierTest, TunnelStepFailures) {
  const struct {
    std::string name;
    FakeOp op;
    std::string error;
    bool rolled_back;
  } cases[] = {
      {"set address", FakeOp::kSetTunnelAddress, "routes: set address: boom", true},
      {"ensure", FakeOp::kEnsureTunnelUnicastIPv4, "routes: ensure tunnel unicast: boom", true},
      {"harden", FakeOp::kHardenTunnelIPv4Interface, "routes: harden tunnel interface: boom", true},
      {"mtu is ignored", FakeOp::kSetInterfaceMTU, "", false},
      {"clear dns is ignored", FakeOp::kClearDNSServersOnAlias, "", false},
      {"set dns", FakeOp::kSetDNSServersOnAlias, "routes: set dns: boom", true},
      {"ipv6", FakeOp::kSetIPv6EnabledNamed, "routes: ipv6 block if 3: boom", true},
  };
  for (const auto& c : cases) {
    Plan plan = testutil::TunnelPlan(2);
    ASSERT_FALSE(applier_.Capture(plan));
    ASSERT_FALSE(applier_.ApplyBypass(plan));
    host_.InjectFault(c.op, {.Text = "boom"});
    EXPECT_EQ(applier_.ApplyTunnel(plan).Text(), c.error) << c.name;
    if (c.rolled_back) {
      EXPECT_FALSE(journalExists()) << c.name;
      EXPECT_FALSE(hasRoute("203.0.113.10/32")) << c.name;
      EXPECT_FALSE(plan.DefaultViaTUN) << c.name;
    } else {
      EXPECT_EQ(journal().Phase, "tunnel") << c.name;
    }
    ASSERT_FALSE(applier_.Restore(plan)) << c.name;
    EXPECT_FALSE(host_.FindUnicastIPv4OnLUID(kTunLUID, Addr("10.77.0.2"))->has_value()) << c.name;
    expectHostRestored();
  }
}

TEST_F(NetworkApplierTest, IncompletePlansStopEarly) {
  ASSERT_FALSE(applier_.Capture(plan_));
  ASSERT_FALSE(applier_.ApplyBypass(plan_));

  Plan no_name = plan_;
  no_name.TunName.clear();
  EXPECT_EQ(applier_.ApplyTunnel(no_name).Text(), "routes: tunnel plan incomplete");
  Plan no_prefix = plan_;
  no_prefix.TunPrefix = IPPrefix();
  EXPECT_EQ(applier_.ApplyTunnel(no_prefix).Text(), "routes: tunnel plan incomplete");

  // Without DNS servers nothing of the tunnel is applied.
  Plan no_dns = plan_;
  no_dns.TunDNS.clear();
  EXPECT_EQ(applier_.ApplyTunnel(no_dns).Text(), "routes: dns_servers required on tunnel");
  EXPECT_EQ(appliedIDs(), (Ids{"bypass-203.0.113.10", "bypass-10.20.30.40"}));
  ASSERT_FALSE(applier_.Restore(plan_));
  expectHostRestored();
}

TEST_F(NetworkApplierTest, FullTunnelRoutesNeedTheAdapterIdentityAndGateway) {
  const struct {
    std::string name;
    void (*unset)(Plan&);
  } cases[] = {
      {"index", [](Plan& p) { p.TunIfIndex = 0; }},
      {"luid", [](Plan& p) { p.TunLUID = 0; }},
      {"gateway", [](Plan& p) { p.TunGateway = IPAddr(); }},
  };
  for (const auto& c : cases) {
    Plan plan = testutil::TunnelPlan(1);
    c.unset(plan);
    EXPECT_EQ(testutil::ApplyAll(applier_, plan).Text(),
              "routes: tunnel ifIndex/LUID/gateway required before full-tunnel routes")
        << c.name;
    EXPECT_FALSE(journalExists()) << c.name;
    EXPECT_FALSE(hasRoute("0.0.0.0/1")) << c.name;
    expectHostRestored();
  }
  // Without the identity, the address is set but neither made usable nor hardened.
  EXPECT_EQ(host_.Calls(FakeOp::kEnsureTunnelUnicastIPv4), 1);
  EXPECT_EQ(host_.Calls(FakeOp::kHardenTunnelIPv4Interface), 1);
}

TEST_F(NetworkApplierTest, FullTunnelRouteAdd) {
  host_.InjectFault(FakeOp::kAddRoute, {.Text = "rc=5010", .Skip = 2});
  ASSERT_FALSE(testutil::ApplyAll(applier_, plan_));
  EXPECT_EQ(appliedIDs(), kAllApplied);  // added the second way
  ASSERT_FALSE(applier_.Restore(plan_));

  Plan plan = testutil::TunnelPlan(2);
  host_.InjectFault(FakeOp::kAddRoute, {.Text = "rc=87", .Skip = 3});
  host_.InjectFault(FakeOp::kAddRouteFallback, {.Text = "route failed"});
  EXPECT_EQ(testutil::ApplyAll(applier_, plan).Text(),
            "routes: full-tunnel 128.0.0.0/1 via TUN: rc=87 / route failed");
  ASSERT_EQ(events("add_failed").size(), 1u);
  EXPECT_EQ(events("add_failed")[0].Level, "ERROR");
  EXPECT_EQ(events("add_failed")[0].Message, "128.0.0.0/1 rc=87");
  EXPECT_FALSE(journalExists());
  expectHostRestored();
}

TEST_F(NetworkApplierTest, SkipDefaultVPNStopsBeforeTheFullTunnelRoutes) {
  NetworkApplier applier(host_, journal_path_, /*skip_default_vpn=*/true);
  plan_.TunGateway = IPAddr();  // not needed without the routes
  ASSERT_FALSE(testutil::ApplyAll(applier, plan_));
  EXPECT_FALSE(hasRoute("0.0.0.0/1") || hasRoute("128.0.0.0/1"));
  EXPECT_TRUE(plan_.DefaultViaTUN);
  EXPECT_TRUE(plan_.Gate.RoutesApplied);
  EXPECT_EQ(journal().Phase, "tunnel");
  EXPECT_EQ(appliedIDs().size(), 7u);
}

// A plan whose IPv6 capture predates the per-adapter list names only the first adapter.
TEST_F(NetworkApplierTest, IPv6BlockFromTheFirstAdapterAlone) {
  ASSERT_FALSE(applier_.Capture(plan_));
  plan_.CapturedIPv6.clear();
  ASSERT_FALSE(applier_.ApplyBypass(plan_));
  ASSERT_FALSE(applier_.ApplyTunnel(plan_));
  const recoverylog::Journal j = journal();
  EXPECT_EQ((*j.Applied)[4], (Mutation{.ID = "ipv6-phys-3",
                                       .Kind = "ipv6_set",
                                       .IPv6IfIndex = kEthIndex,
                                       .IPv6WasEnabled = true,
                                       .IPv6NowEnabled = false}));
  EXPECT_FALSE(host_.State().Adapters[1].IPv6Enabled);
  ASSERT_FALSE(applier_.Restore(plan_));
  EXPECT_TRUE(host_.State().Adapters[1].IPv6Enabled);
}

// Journal writes of a connect with two bypass hosts and two egress adapters, in order,
// and what a failure of each one does.
TEST_F(NetworkApplierTest, JournalWriteFailures) {
  const std::string io = "rename " + journal_path_ + ".tmp: input/output error";
  const struct {
    int write;
    std::string error;  // the text before the write error
    bool rolled_back;
    Ids left_applied;  // in the journal on disk when not rolled back
  } cases[] = {
      {1, "", false, {}},  // Capture: no journal at all
      {2, "", false, {}},
      {3, "routes: persist bypass applied: ", true, {}},
      {4, "", false, {"bypass-203.0.113.10"}},
      {5, "routes: persist bypass applied: ", true, {}},
      {6, "", false, {"bypass-203.0.113.10", "bypass-10.20.30.40"}},
      {7, "routes: persist tun_addr: ", true, {}},
      {8, "routes: persist tunnel_guard pending: ", true, {}},
      {9, "routes: persist tunnel_guard: ", true, {}},
      {10, "routes: persist ipv6 pending: ", true, {}},
      {11, "routes: persist ipv6: ", true, {}},
      {12, "routes: persist ipv6 pending: ", true, {}},
      {13, "routes: persist ipv6: ", true, {}},
      {14, "routes: persist default_vpn pending 0.0.0.0/1: ", true, {}},
      {15, "routes: persist default_vpn 0.0.0.0/1: ", true, {}},
      {16, "routes: persist default_vpn pending 128.0.0.0/1: ", true, {}},
      {17, "routes: persist default_vpn 128.0.0.0/1: ", true, {}},
      {18, "routes: persist tun_dns pending: ", true, {}},
      {19, "routes: persist tun_dns: ", true, {}},
      {20, "", false, kAllApplied},  // the final write: everything stays applied
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("write " + std::to_string(c.write));
    (void)recoverylog::Clear(journal_path_);
    Plan plan = testutil::TunnelPlan(2);
    testutil::FailNthRenameOnto(journal_path_, c.write);
    EXPECT_EQ(testutil::ApplyAll(applier_, plan).Text(), c.error + io);
    if (c.rolled_back) {
      EXPECT_FALSE(journalExists());
      expectHostRestored();
      continue;
    }
    EXPECT_EQ(journalExists(), c.write > 1);
    if (c.write > 1) {
      EXPECT_EQ(appliedIDs(), c.left_applied);
      EXPECT_FALSE(journal().Pending);
    }
    ASSERT_FALSE(applier_.Restore(plan));
    expectHostRestored();
  }
}

TEST_F(NetworkApplierTest, AppliedWriteAndRollbackBothFailing) {
  host_.InjectFault(FakeOp::kDeleteRoute, {.Text = "rc=1168", .Always = true});
  host_.InjectFault(FakeOp::kDeleteRouteFallback, {.Text = "access denied", .Always = true});
  testutil::FailNthRenameOnto(journal_path_, 7);  // tun-addr applied
  EXPECT_EQ(testutil::ApplyAll(applier_, plan_).Text(),
            "routes: persist tun_addr: rename " + journal_path_ +
                ".tmp: input/output error; rollback: access denied");
  const recoverylog::Journal j = journal();
  EXPECT_EQ(j.Phase, "restore_failed");
  EXPECT_EQ(appliedIDs(), (Ids{"bypass-203.0.113.10", "bypass-10.20.30.40"}));
  EXPECT_FALSE(*host_.FindUnicastIPv4OnLUID(kTunLUID, Addr("10.77.0.2")));  // undone
}

}  // namespace
}  // namespace brisdal::engine
