/*
 * Pins down the behaviour of the in-memory host that other tests run against: route choice, the
 * route table, injected faults, DNS servers, the IPv6 binding, tunnel addresses and the state
 * file. The tests work on the host both through its operations and through whole copies of its
 * state, and check that the two agree. An Error is true when the call failed, while a Result is
 * true when it succeeded, so ASSERT_FALSE on the first and ASSERT_TRUE on the second both demand
 * success.
 */
#include "hostnet/fake/fake_host_network.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostnet/testing/fake_hosts.h"
#include "recoverylog/testing/temp_dir.h"

namespace brisdal::hostnet {
namespace {

using testutil::Addr;
using testutil::kEthIndex;
using testutil::kEthLUID;
using testutil::kTunIndex;
using testutil::kTunLUID;
using testutil::kWlanIndex;
using testutil::kWlanLUID;
using testutil::Prefix;
using testutil::Route;

class FakeHostTest : public ::testing::Test {
 protected:
  FakeHostNetwork host_{testutil::PhysicalHostWithTunnel()};

  // Edits a copy of the state and stores it back whole, so a change reaches the host only once
  // SetState has accepted it.
  void update(const std::function<void(FakeHostState&)>& change) {
    FakeHostState s = host_.State();
    change(s);
    ASSERT_FALSE(host_.SetState(s));
  }
};

TEST_F(FakeHostTest, BestRouteTakesLongestPrefixThenLowestMetric) {
  const struct {
    std::string dest;
    uint32_t if_index;
    std::string next_hop;
    std::string source;
  } cases[] = {
      {"1.1.1.1", kEthIndex, "192.168.1.1", "192.168.1.10"},   // 0/0 on eth (25) beats wlan (85)
      {"10.20.30.40", kWlanIndex, "10.20.0.1", "10.20.0.5"},   // /16 beats /0
      {"192.168.1.77", kEthIndex, "0.0.0.0", "192.168.1.10"},  // on-link
  };
  for (const auto& c : cases) {
    Result<IPv4RouteInfo> r = host_.ResolveIPv4BestRoute(Addr(c.dest));
    ASSERT_TRUE(r) << c.dest << ": " << r.error().Text();
    EXPECT_TRUE(r->Present);
    EXPECT_EQ(r->InterfaceIndex, c.if_index) << c.dest;
    EXPECT_EQ(r->NextHop, Addr(c.next_hop)) << c.dest;
    EXPECT_EQ(r->Source, Addr(c.source)) << c.dest;
  }
}

TEST_F(FakeHostTest, BestRouteSkipsDeadRoutesDownAdaptersAndUnusableSources) {
  update([](FakeHostState& s) {
    s.Routes[0].ValidLifetime = 0;  // eth default: dead
    // This /24 is longer than the Wi-Fi default's /0 and has metric 0, so it would win if its
    // adapter were up.
    s.Routes.push_back(Route("1.1.1.0/24", "192.168.9.1", 7, 0x0006000002000000, 0));  // down
    s.Addresses.insert(s.Addresses.begin() + 1,
                       testutil::Address("10.20.0.6", 16, kWlanIndex, kWlanLUID));
    s.Addresses[1].SkipAsSource = true;
  });
  Result<IPv4RouteInfo> r = host_.ResolveIPv4BestRoute(Addr("1.1.1.1"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->InterfaceLUID, kWlanLUID);
  EXPECT_EQ(r->Source, Addr("10.20.0.5"));

  // Tentative addresses cannot be sources yet. The route is still found, and only its Source stays
  // invalid.
  update([](FakeHostState& s) {
    for (UnicastIPv4Info& u : s.Addresses) u.DadState = kDadTentative;
  });
  EXPECT_FALSE(host_.ResolveIPv4BestRoute(Addr("1.1.1.1"))->Source.IsValid());

  update([](FakeHostState& s) { s.Routes.clear(); });
  EXPECT_EQ(host_.ResolveIPv4BestRoute(Addr("1.1.1.1")).error().Text(),
            "hostnet: no route to 1.1.1.1");
  // The table is empty by now, so getting the family error rather than the no-route one shows that
  // the destination is checked first.
  EXPECT_EQ(host_.ResolveIPv4BestRoute(Addr("::1")).error(), kIPv4DestinationRequired);
}

TEST_F(FakeHostTest, DefaultRouteFallsBackToTheTableScan) {
  Result<IPv4RouteInfo> best = host_.GetIPv4DefaultRoute();
  ASSERT_TRUE(best);
  EXPECT_EQ(best->NextHop, Addr("192.168.1.1"));
  EXPECT_EQ(best->Source, Addr("192.168.1.10"));

  // Dead default routes cannot carry traffic, but the scan still reports the one of
  // lowest metric (the first of equal ones), without a source.
  update([](FakeHostState& s) {
    s.Routes = {Route("0.0.0.0/0", "192.168.1.1", kEthIndex, kEthLUID, 25),
                Route("0.0.0.0/0", "10.20.0.1", kWlanIndex, kWlanLUID, 5),
                Route("0.0.0.0/0", "10.20.0.2", kWlanIndex, kWlanLUID, 5)};
    for (FakeRoute& r : s.Routes) r.ValidLifetime = 0;
  });
  Result<IPv4RouteInfo> scanned = host_.GetIPv4DefaultRoute();
  ASSERT_TRUE(scanned);
  EXPECT_TRUE(scanned->Present);
  EXPECT_EQ(scanned->NextHop, Addr("10.20.0.1"));
  EXPECT_EQ(scanned->Metric, 5u);
  EXPECT_FALSE(scanned->Source.IsValid());

  update([](FakeHostState& s) { s.Routes.clear(); });
  Result<IPv4RouteInfo> none = host_.GetIPv4DefaultRoute();
  // Having no default route is a normal answer with Present false, whereas ResolveIPv4BestRoute
  // reports an error for the same empty table.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Present);
}

TEST_F(FakeHostTest, RoutesAddDeleteAndLookup) {
  // The interface is given by LUID alone, with index 0, and AddRoute looks up the index to store.
  const IPv4Route half{Prefix("0.0.0.0/1"), Addr("0.0.0.0"), 0, kTunLUID, 1};
  ASSERT_FALSE(host_.AddRoute(half));
  EXPECT_EQ(host_.State().Routes.back().Route.InterfaceIndex, kTunIndex);  // filled in
  EXPECT_EQ(host_.AddRouteFallback(half).Text(), "hostnet: route 0.0.0.0/1 via 0.0.0.0 exists");

  // The metric plays no part in the lookup: 99 here still finds the route stored with 1. Prefix
  // length and interface must match, as the next two checks show.
  EXPECT_TRUE(*host_.HasIPv4Route({Prefix("0.0.0.0/1"), Addr("0.0.0.0"), kTunIndex, 0, 99}));
  EXPECT_FALSE(*host_.HasIPv4Route({Prefix("0.0.0.0/1"), Addr("0.0.0.0"), kEthIndex, 0, 1}));
  EXPECT_FALSE(*host_.HasIPv4Route({Prefix("0.0.0.0/2"), Addr("0.0.0.0"), 0, 0, 1}));
  update([](FakeHostState& s) { s.Routes.back().ValidLifetime = 0; });
  EXPECT_FALSE(*host_.HasIPv4Route(half));

  // Deletion still finds the expired route that the lookup above no longer reports, and does so by
  // index with metric 0 although it was added by LUID with metric 1.
  ASSERT_FALSE(host_.DeleteRoute({Prefix("0.0.0.0/1"), Addr("0.0.0.0"), kTunIndex, 0, 0}));
  Error again = host_.DeleteRouteFallback(half);
  EXPECT_EQ(again.Text(), "hostnet: route 0.0.0.0/1 via 0.0.0.0 not found");
  // Callers can tell an already missing route from a real failure by kNotFound instead of by the
  // text.
  EXPECT_TRUE(Is(again, kNotFound));

  EXPECT_EQ(host_.AddRoute({Prefix("::/1"), Addr("0.0.0.0"), kTunIndex, 0, 1}),
            kIPv4PrefixRequired);
  EXPECT_EQ(host_.DeleteRoute({Prefix("0.0.0.0/1"), IPAddr(), kTunIndex, 0, 1}),
            kIPv4NextHopRequired);
  Error no_if = host_.AddRoute({Prefix("0.0.0.0/1"), Addr("0.0.0.0"), 42, 0, 1});
  EXPECT_EQ(no_if.Text(), "hostnet: no interface ifIndex=42 luid=0");
}

TEST_F(FakeHostTest, FaultsFireOnceAlwaysOrAfterSkips) {
  host_.InjectFault(FakeOp::kSetDNSServersOnAlias, {.Text = "boom"});
  EXPECT_EQ(host_.SetDNSServersOnAlias("Brisdal", {"10.77.0.1"}).Text(), "boom");
  EXPECT_TRUE(host_.State().Adapters.back().DNS.empty());  // a failed call changes nothing
  EXPECT_FALSE(host_.SetDNSServersOnAlias("Brisdal", {"10.77.0.1"}));

  host_.InjectFault(FakeOp::kListAdapters, {.Text = "down", .Always = true});
  EXPECT_FALSE(host_.ListAdapters());
  EXPECT_FALSE(host_.ListAdapters());

  // The first two calls get through and fail on their own because the route does not exist. The
  // third gets the injected text.
  host_.InjectFault(FakeOp::kDeleteRouteFallback,
                    {.Text = "The route deletion failed: Element not found.", .Skip = 2});
  const IPv4Route missing{Prefix("9.9.9.9/32"), Addr("192.168.1.1"), 0, 0, 0};
  EXPECT_EQ(host_.DeleteRouteFallback(missing).Text(),
            "hostnet: route 9.9.9.9/32 via 192.168.1.1 not found");
  (void)host_.DeleteRouteFallback(missing);
  Error injected = host_.DeleteRouteFallback(missing);
  EXPECT_EQ(injected.Text(), "The route deletion failed: Element not found.");
  EXPECT_EQ(host_.Calls(FakeOp::kDeleteRouteFallback), 3);
  EXPECT_EQ(host_.Calls(FakeOp::kAddRoute), 0);

  // Only "already gone" texts count as such.
  const struct {
    std::string text;
    bool gone;
  } texts[] = {{"No such device", true}, {"Object NOT FOUND", true}, {"access denied", false}};
  for (const auto& t : texts) {
    // The tunnel adapter exists, so kNotFound can come only from the injected text. The match
    // ignores case, as "NOT FOUND" shows.
    host_.InjectFault(FakeOp::kResetTunnelAddress, {.Text = t.text});
    Error err = host_.ResetTunnelAddress("Brisdal");
    EXPECT_EQ(err.Text(), t.text);
    EXPECT_EQ(Is(err, kNotFound), t.gone) << t.text;
  }
}

TEST_F(FakeHostTest, DNSServers) {
  ASSERT_FALSE(host_.SetDNSServersOnAlias("Brisdal", {"10.77.0.1", "10.77.0.53"}));
  EXPECT_EQ(*host_.DNSServersOnInterface(kTunIndex),
            (std::vector<std::string>{"10.77.0.1", "10.77.0.53"}));
  ASSERT_FALSE(host_.ClearDNSServersOnAlias("Brisdal"));
  EXPECT_TRUE(host_.DNSServersOnInterface(kTunIndex)->empty());

  EXPECT_FALSE(host_.ClearDNSServersOnAlias("Gone"));  // nothing to clear
  // Clearing a missing adapter has already reached its goal, but setting servers on one cannot, so
  // it must fail.
  EXPECT_TRUE(Is(host_.SetDNSServersOnAlias("Gone", {"1.1.1.1"}), kNotFound));
  EXPECT_EQ(host_.ClearDNSServersOnAlias(" "), kAliasRequired);
  EXPECT_EQ(host_.DNSServersOnInterface(0).error(), kIfIndexRequired);
}

TEST_F(FakeHostTest, IPv6Binding) {
  // Index 0 names no adapter and gives an uncaptured state without an error, while an unknown
  // index such as 99 below is kNotFound.
  EXPECT_FALSE(host_.CaptureIPv6State(0)->Captured);
  ASSERT_FALSE(host_.SetIPv6EnabledNamed(kEthIndex, "", false));
  EXPECT_FALSE(host_.CaptureIPv6State(kEthIndex)->Enabled);
  ASSERT_FALSE(host_.SetIPv6EnabledNamed(0, "Ethernet", true));  // the name wins
  EXPECT_TRUE(host_.CaptureIPv6State(kEthIndex)->Enabled);
  EXPECT_FALSE(host_.SetIPv6EnabledNamed(0, " ", true));  // nothing named: nothing to do

  // With no name given, the index has to be turned into a name first, and that step is what fails
  // here.
  Error by_index = host_.SetIPv6EnabledNamed(99, "", true);
  EXPECT_EQ(by_index.Text(), "winnet: no adapter FriendlyName for ifIndex 99");
  EXPECT_TRUE(Is(by_index, kNotFound));
  EXPECT_TRUE(Is(host_.SetIPv6EnabledNamed(kEthIndex, "Gone", true), kNotFound));
  EXPECT_TRUE(Is(host_.CaptureIPv6State(99).error(), kNotFound));
}

TEST_F(FakeHostTest, TunnelAddressEnsureAndHarden) {
  ASSERT_FALSE(host_.SetTunnelAddress("Brisdal", Prefix("10.77.0.9/24")));
  ASSERT_FALSE(host_.SetTunnelAddress("Brisdal", Prefix("10.77.0.2/24")));  // replaces
  Result<std::optional<UnicastIPv4Info>> found =
      host_.FindUnicastIPv4OnLUID(kTunLUID, Addr("10.77.0.2"));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->PrefixLength, 24);
  EXPECT_EQ((*found)->DadState, kDadPreferred);
  // The call succeeds with an empty optional, since an absent address is an answer and not a
  // failure.
  EXPECT_FALSE(*host_.FindUnicastIPv4OnLUID(kTunLUID, Addr("10.77.0.9")));
  EXPECT_FALSE(*host_.FindUnicastIPv4OnLUID(kEthLUID, Addr("10.77.0.2")));

  // Leaves the address present but unfit as a source, so the ensure call has to repair it in
  // place.
  update([](FakeHostState& s) {
    s.Addresses.back().DadState = kDadTentative;
    s.Addresses.back().SkipAsSource = true;
    s.Addresses.back().PreferredLifetime = 0;
  });
  Result<UnicastIPv4Info> ensured =
      host_.EnsureTunnelUnicastIPv4(kTunLUID, kTunIndex, Addr("10.77.0.2"), 24);
  ASSERT_TRUE(ensured);
  EXPECT_EQ(ensured->DadState, kDadPreferred);
  EXPECT_FALSE(ensured->SkipAsSource);
  EXPECT_EQ(ensured->PreferredLifetime, kInfiniteLifetime);
  EXPECT_EQ(host_.State().Addresses.size(), 3u);  // not created twice
  EXPECT_EQ(
      host_.EnsureTunnelUnicastIPv4(kTunLUID, kTunIndex, Addr("10.77.0.2"), 33).error().Text(),
      "winnet: bad prefix 33");
  EXPECT_EQ(host_.EnsureTunnelUnicastIPv4(kTunLUID, kTunIndex, Addr("::1"), 24).error(),
            kIPv4AddrRequired);

  // The first call finds weak host sending on, so it writes the settings and reports the state on
  // both sides of the change.
  Result<HardenResult> first = host_.HardenTunnelIPv4Interface(kTunLUID, kTunIndex);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->SkippedSet);
  EXPECT_EQ(first->Before.WeakHostSend, 1);
  EXPECT_EQ(first->Before.SitePrefixLength, 64u);
  EXPECT_EQ(first->After.WeakHostReceive, 0);
  EXPECT_EQ(first->After.Family, 2);
  EXPECT_EQ(first->After.InterfaceLUID, kTunLUID);
  // Nothing is left to change, so the write is skipped and the two snapshots must be equal.
  Result<HardenResult> second = host_.HardenTunnelIPv4Interface(kTunLUID, kTunIndex);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->SkippedSet);
  EXPECT_EQ(second->SkipReason, "weak_host_already_disabled");
  EXPECT_EQ(second->Before, second->After);

  ASSERT_FALSE(host_.ResetTunnelAddress("Brisdal"));
  EXPECT_FALSE(*host_.FindUnicastIPv4OnLUID(kTunLUID, Addr("10.77.0.2")));
  EXPECT_TRUE(Is(host_.ResetTunnelAddress("Gone"), kNotFound));
}

TEST_F(FakeHostTest, RemovingAnAdapterTakesItsRoutesAndAddresses) {
  ASSERT_FALSE(host_.SetTunnelAddress("Brisdal", Prefix("10.77.0.2/24")));
  ASSERT_FALSE(host_.AddRoute({Prefix("0.0.0.0/1"), Addr("0.0.0.0"), kTunIndex, kTunLUID, 1}));
  ASSERT_FALSE(host_.RemoveAdapter("Brisdal"));
  // Comparing the whole state catches a route or address left behind by the removal, not just the
  // adapter.
  EXPECT_EQ(host_.State(), testutil::PhysicalHost());
  EXPECT_FALSE(host_.RemoveAdapter("Brisdal"));
}

TEST(FakeHostFile, ChangesOutliveTheObject) {
  brisdal::testutil::TempDir tmp;
  const std::string path = tmp.File("host.json");
  FakeHostState initial = testutil::PhysicalHostWithTunnel();
  initial.Routes.push_back(Route("0.0.0.0/1", "0.0.0.0", kTunIndex, kTunLUID, 1));
  // A finite lifetime and, below, an address that is not set check that the file format keeps such
  // values.
  initial.Routes.back().ValidLifetime = 600;
  initial.Addresses.push_back(UnicastIPv4Info{.Address = IPAddr(), .InterfaceLUID = 1});
  ASSERT_FALSE(SaveFakeHostState(path, initial));
  {
    // The host is destroyed at the end of this block, so the later load can see only what the
    // change wrote to the file.
    Result<std::unique_ptr<FakeHostNetwork>> host = FakeHostNetwork::OpenFile(path);
    ASSERT_TRUE(host) << host.error().Text();
    EXPECT_EQ((*host)->State(), initial);
    ASSERT_FALSE((*host)->SetIPv6EnabledNamed(kEthIndex, "", false));
  }
  Result<FakeHostState> reloaded = LoadFakeHostState(path);
  ASSERT_TRUE(reloaded);
  FakeHostState want = initial;
  want.Adapters[1].IPv6Enabled = false;
  EXPECT_EQ(*reloaded, want);

  EXPECT_FALSE(FakeHostNetwork::OpenFile(tmp.File("missing.json")));
}

}  // namespace
}  // namespace brisdal::hostnet
