#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/applier/network_applier.h"
#include "engine/testing/applier_fixture.h"

namespace brisdal::engine {
namespace {

using hostnet::FakeHostState;
using hostnet::FakeOp;
using hostnet::testutil::Addr;
using hostnet::testutil::kTunLUID;
using hostnet::testutil::Prefix;

class VerifyTunnelTest : public testutil::ApplierTest {
 protected:
  void SetUp() override {
    ApplierTest::SetUp();
    ASSERT_FALSE(testutil::ApplyAll(applier_, plan_));
    plan_.Gate.AdapterOpen = false;
  }

  void updateHost(const std::function<void(FakeHostState&)>& change) {
    FakeHostState s = host_.State();
    change(s);
    ASSERT_FALSE(host_.SetState(s));
  }

  hostnet::FakeAdapter& tunnel(FakeHostState& s) { return s.Adapters.back(); }
  hostnet::UnicastIPv4Info& tunnelAddress(FakeHostState& s) { return s.Addresses.back(); }
  void removeRoute(FakeHostState& s, const std::string& dest) {
    std::erase_if(s.Routes,
                  [&](const hostnet::FakeRoute& r) { return r.Route.Destination == Prefix(dest); });
  }
};

TEST_F(VerifyTunnelTest, PassesAfterApplyAndLogsWhatItChecked) {
  ASSERT_FALSE(applier_.VerifyTunnel(plan_));
  EXPECT_TRUE(plan_.Gate.AdapterOpen);
  ASSERT_FALSE(applier_.VerifyTunnel(plan_));  // repeatable: reads the host afresh
  EXPECT_EQ(events("verify_unicast")[0].Message,
            "addr=10.77.0.2 dad=Preferred prefix=24 skip_as_source=false");
  EXPECT_EQ(events("verify_best_source")[0].Message,
            "best_source=10.77.0.2 dest=192.0.2.1 expected_src=10.77.0.2 ifIndex=20");
  ASSERT_EQ(events("verify_ok").size(), 4u);
  EXPECT_EQ(events("verify_ok")[1].Message, "ifIndex=20 prefix=128.0.0.0/1");
}

TEST_F(VerifyTunnelTest, HostFaults) {
  const std::string luid = std::to_string(kTunLUID);
  const struct {
    std::string name;
    std::function<void(FakeHostState&)> change;
    std::string error;
  } cases[] = {
      {"adapter gone", [](FakeHostState& s) { s.Adapters.pop_back(); },
       R"(routes: verify: Wintun adapter "Brisdal" missing: )"
       R"(winnet: no adapter for Alias="Brisdal")"},
      {"adapter without index", [&](FakeHostState& s) { tunnel(s).Info.InterfaceIndex = 0; },
       R"(routes: verify: Wintun adapter "Brisdal" missing: )"},
      {"adapter recreated", [&](FakeHostState& s) { tunnel(s).Info.InterfaceIndex = 21; },
       "routes: verify: adapter ifIndex changed 20→21"},
      {"address gone", [](FakeHostState& s) { s.Addresses.pop_back(); },
       "routes: verify: VPN IP 10.77.0.2 missing on Wintun luid=" + luid},
      {"address tentative",
       [&](FakeHostState& s) { tunnelAddress(s).DadState = hostnet::kDadTentative; },
       "routes: verify: VPN IP 10.77.0.2 DadState=Tentative want Preferred"},
      {"address skipped as source", [&](FakeHostState& s) { tunnelAddress(s).SkipAsSource = true; },
       "routes: verify: VPN IP 10.77.0.2 has SkipAsSource=true"},
      {"address expiring", [&](FakeHostState& s) { tunnelAddress(s).PreferredLifetime = 0; },
       "routes: verify: VPN IP 10.77.0.2 lifetime valid=4294967295 preferred=0"},
      {"outside traffic not through the tunnel",
       [&](FakeHostState& s) { removeRoute(s, "128.0.0.0/1"); },
       "routes: verify: BestRoute if LUID/Index 1688849877041152/3 want tunnel " + luid + "/20"},
      {"another source address",
       [](FakeHostState& s) {
         s.Addresses.insert(s.Addresses.end() - 1,
                            hostnet::testutil::Address("10.77.0.99", 24, 20, kTunLUID));
       },
       "routes: verify: BestSource=10.77.0.99 want VPN IP 10.77.0.2 (Windows source selection "
       "broken)"},
      {"half route missing", [&](FakeHostState& s) { removeRoute(s, "0.0.0.0/1"); },
       "routes: verify: missing full-tunnel route 0.0.0.0/1 on-link if=20 luid=" + luid},
      {"half route dead", [](FakeHostState& s) { s.Routes[s.Routes.size() - 2].ValidLifetime = 0; },
       "routes: verify: missing full-tunnel route 0.0.0.0/1 on-link if=20 luid=" + luid},
      {"dns replaced",
       [&](FakeHostState& s) {
         tunnel(s).DNS = {"8.8.8.8", "9.9.9.9"};
       },
       R"(routes: verify: DNS 10.77.0.1 not on adapter "Brisdal" (have [8.8.8.8 9.9.9.9]))"},
      // A route more specific than the tunnel's (a LAN's, a bypass host's) would take
      // that server's queries past the tunnel.
      {"a dns server routed outside the tunnel",
       [](FakeHostState& s) {
         s.Routes.push_back(hostnet::testutil::Route("10.77.0.53/32", "192.168.1.1",
                                                     hostnet::testutil::kEthIndex,
                                                     hostnet::testutil::kEthLUID, 0));
       },
       "routes: verify: DNS 10.77.0.53 routes via ifIndex 3, not the tunnel 20"},
      {"dns reordered, second missing: passes",
       [&](FakeHostState& s) {
         tunnel(s).DNS = {"9.9.9.9", "10.77.0.1"};
       },
       ""},
  };
  const FakeHostState applied = host_.State();
  for (const auto& c : cases) {
    ASSERT_FALSE(host_.SetState(applied));
    updateHost(c.change);
    Plan plan = plan_;
    EXPECT_EQ(applier_.VerifyTunnel(plan).Text(), c.error) << c.name;
  }
}

TEST_F(VerifyTunnelTest, LookupFailures) {
  const struct {
    FakeOp op;
    std::string error;
  } cases[] = {
      {FakeOp::kListAdapters, R"(routes: verify: Wintun adapter "Brisdal" missing: x)"},
      {FakeOp::kFindUnicastIPv4OnLUID, "routes: verify: lookup unicast: x"},
      {FakeOp::kResolveIPv4BestRoute, "routes: verify: GetBestRoute2: x"},
      {FakeOp::kHasIPv4Route, "routes: verify: lookup 0.0.0.0/1: x"},
      {FakeOp::kDNSServersOnInterface, "routes: verify: read DNS: x"},
  };
  for (const auto& c : cases) {
    host_.InjectFault(c.op, {.Text = "x"});
    EXPECT_EQ(applier_.VerifyTunnel(plan_).Text(), c.error);
  }
}

TEST_F(VerifyTunnelTest, PlanFaults) {
  const struct {
    std::string name;
    void (*change)(Plan&);
    std::string error;
    bool adapter_open;
  } cases[] = {
      {"no tunnel", [](Plan& p) { p.TunName.clear(); }, "routes: verify: empty tunnel plan", false},
      {"address not applied", [](Plan& p) { p.Gate.AddressApplied = false; },
       "routes: verify: tunnel address not applied", true},
      {"no address", [](Plan& p) { p.TunPrefix = IPPrefix(); },
       "routes: verify: tunnel address not applied", true},
      {"routes not applied", [](Plan& p) { p.Gate.RoutesApplied = false; },
       "routes: verify: full-tunnel routes not applied", true},
      {"not via tunnel", [](Plan& p) { p.DefaultViaTUN = false; },
       "routes: verify: full-tunnel routes not applied", true},
      {"dns not applied", [](Plan& p) { p.Gate.DNSApplied = false; },
       "routes: verify: DNS not applied to tunnel", true},
      {"no dns", [](Plan& p) { p.TunDNS.clear(); }, "routes: verify: DNS not applied to tunnel",
       true},
      // Without the LUID the address checks are skipped, but the best route's LUID no
      // longer matches.
      {"no luid", [](Plan& p) { p.TunLUID = 0; },
       "routes: verify: BestRoute if LUID/Index 14918173799219200/20 want tunnel 0/20", true},
      {"mapped tunnel address",
       [](Plan& p) { p.TunPrefix = IPPrefix(*IPAddr::Parse("::ffff:10.77.0.2"), 120); }, "", true},
  };
  for (const auto& c : cases) {
    Plan plan = plan_;
    c.change(plan);
    EXPECT_EQ(applier_.VerifyTunnel(plan).Text(), c.error) << c.name;
    EXPECT_EQ(plan.Gate.AdapterOpen, c.adapter_open) << c.name;
  }
  EXPECT_EQ(host_.Calls(FakeOp::kFindUnicastIPv4OnLUID), 5);  // not for "no luid"
}

TEST_F(VerifyTunnelTest, SkipDefaultVPNLeavesTheRoutesUnchecked) {
  NetworkApplier skipping(host_, journal_path_, /*skip_default_vpn=*/true);
  updateHost([&](FakeHostState& s) {
    removeRoute(s, "0.0.0.0/1");
    removeRoute(s, "128.0.0.0/1");
  });
  plan_.Gate.RoutesApplied = false;
  ASSERT_FALSE(skipping.VerifyTunnel(plan_));
  EXPECT_TRUE(plan_.Gate.RoutesApplied);
  EXPECT_EQ(host_.Calls(FakeOp::kHasIPv4Route), 0);
  EXPECT_EQ(host_.Calls(FakeOp::kResolveIPv4BestRoute), 2);  // the bypass lookups only
}

}  // namespace
}  // namespace brisdal::engine
