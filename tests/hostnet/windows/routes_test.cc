#include "hostnet/windows/routes.h"

#include <gtest/gtest.h>

#include "base/windows/win_error.h"
#include "hostnet/host_network.h"
#include "hostnet/windows/sockaddr_inet.h"
#include "hostnet/windows/testing/fake_ip_helper.h"

namespace brisdal::hostnet {
namespace {

using testutil::RouteRow;

constexpr uint64_t kEthLUID = 0x0006000001000000;
constexpr uint64_t kWlanLUID = 0x0047000001000000;

IPAddr addr(const std::string& text) { return *IPAddr::Parse(text); }

class RoutesTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(fake_.tables_out, 0) << "a table was not freed"; }

  testutil::FakeIpHelper fake_;
  std::shared_ptr<const IpHelper> api_ = fake_.Api();
};

TEST_F(RoutesTest, TheDefaultRouteOfLowestMetricWinsAndTheFirstOfEqualOnes) {
  const std::vector<MIB_IPFORWARD_ROW2> rows = {
      RouteRow("192.168.1.0/24", "0.0.0.0", 3, kEthLUID, 0),
      RouteRow("0.0.0.0/0", "192.168.1.1", 3, kEthLUID, 25),
      RouteRow("0.0.0.0/1", "0.0.0.0", 20, 0x35, 1),
      RouteRow("0.0.0.0/0", "10.0.0.1", 5, kWlanLUID, 5),
      RouteRow("0.0.0.0/0", "10.0.0.2", 6, 0x48, 5),
  };
  const IPv4RouteInfo best = PreferredDefaultRoute(rows, {});
  EXPECT_TRUE(best.Present);
  EXPECT_EQ(best.NextHop, addr("10.0.0.1"));
  EXPECT_EQ(best.InterfaceIndex, 5u);
  EXPECT_EQ(best.InterfaceLUID, kWlanLUID);
  EXPECT_EQ(best.Metric, 5u);
  EXPECT_FALSE(best.Source.IsValid());

  EXPECT_FALSE(PreferredDefaultRoute({}, {}).Present);
  // A default route whose next hop is not IPv4 is not the IPv4 default path.
  MIB_IPFORWARD_ROW2 v6_hop = RouteRow("0.0.0.0/0", "10.0.0.1", 5, kWlanLUID, 0);
  v6_hop.NextHop.si_family = AF_INET6;
  EXPECT_FALSE(PreferredDefaultRoute(std::vector{v6_hop}, {}).Present);
}

// What the plan check reads: the rows as routes, without the expired ones and those
// whose next hop is not IPv4.
TEST_F(RoutesTest, LiveRoutesLeaveOutExpiredAndNonIPv4Rows) {
  const MIB_IPFORWARD_ROW2 expired = RouteRow("10.99.1.0/24", "0.0.0.0", 5, kWlanLUID, 0, 0);
  MIB_IPFORWARD_ROW2 v6_hop = RouteRow("0.0.0.0/0", "10.0.0.1", 5, kWlanLUID, 0);
  v6_hop.NextHop.si_family = AF_INET6;
  const std::vector<MIB_IPFORWARD_ROW2> rows = {
      RouteRow("192.168.1.0/24", "0.0.0.0", 3, kEthLUID, 7), expired, v6_hop};
  const std::vector<IPv4Route> want = {
      IPv4Route{.Destination = *IPPrefix::Parse("192.168.1.0/24"), .NextHop = addr("0.0.0.0"),
                .InterfaceIndex = 3, .InterfaceLUID = kEthLUID, .Metric = 7}};
  EXPECT_EQ(LiveIPv4Routes(rows), want);
}

// Windows adds the interface metric to the route metric: Wi-Fi and Ethernet both with
// default routes of metric 0 are told apart by their interfaces' metrics.
TEST_F(RoutesTest, TheDefaultRouteIsChosenByRouteAndInterfaceMetric) {
  const std::vector<MIB_IPFORWARD_ROW2> rows = {
      RouteRow("0.0.0.0/0", "10.0.0.1", 5, kWlanLUID, 0),
      RouteRow("0.0.0.0/0", "192.168.1.1", 3, kEthLUID, 0),
  };
  struct Case {
    InterfaceMetrics metrics;
    uint64_t want;
  };
  const Case cases[] = {
      {{{kWlanLUID, 35}, {kEthLUID, 25}}, kEthLUID},
      {{{kWlanLUID, 25}, {kEthLUID, 35}}, kWlanLUID},
      {{{kWlanLUID, 25}, {kEthLUID, 25}}, kWlanLUID},  // equal: the first
      {{}, kWlanLUID},                                 // metrics unknown: the route's
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PreferredDefaultRoute(rows, c.metrics).InterfaceLUID, c.want);
  }
  // A route metric that an interface metric outweighs.
  const std::vector<MIB_IPFORWARD_ROW2> uneven = {
      RouteRow("0.0.0.0/0", "10.0.0.1", 5, kWlanLUID, 0),
      RouteRow("0.0.0.0/0", "192.168.1.1", 3, kEthLUID, 10),
  };
  const IPv4RouteInfo best = PreferredDefaultRoute(uneven, {{kWlanLUID, 50}, {kEthLUID, 5}});
  EXPECT_EQ(best.InterfaceLUID, kEthLUID);
  EXPECT_EQ(best.Metric, 10u);  // the route's own
}

TEST_F(RoutesTest, TheInterfaceMetricsComeFromTheInterfaceTable) {
  EXPECT_TRUE(ReadIPv4InterfaceMetrics(*api_).empty());  // not supported, as under Wine
  fake_.interfaces_rc = NO_ERROR;
  fake_.interfaces = {testutil::InterfaceRow(kEthLUID, 25), testutil::InterfaceRow(kWlanLUID, 35)};
  EXPECT_EQ(ReadIPv4InterfaceMetrics(*api_), (InterfaceMetrics{{kEthLUID, 25}, {kWlanLUID, 35}}));
}

TEST_F(RoutesTest, ReadsTheForwardingTableAndFreesIt) {
  fake_.routes = {RouteRow("0.0.0.0/0", "192.168.1.1", 3, kEthLUID, 25)};
  Result<std::vector<MIB_IPFORWARD_ROW2>> rows = ReadIPv4Routes(*api_);
  ASSERT_TRUE(rows) << rows.error().Text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Metric, 25u);

  fake_.routes_rc = ERROR_NOT_ENOUGH_MEMORY;
  rows = ReadIPv4Routes(*api_);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().Text(),
            "winnet: GetIpForwardTable2: " + WinErrorText(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(WinErrorCode(rows.error()), ERROR_NOT_ENOUGH_MEMORY);
}

TEST_F(RoutesTest, ALiveRouteMatchesOnDestinationNextHopAndTheInterfaceGiven) {
  const MIB_IPFORWARD_ROW2 row = RouteRow("0.0.0.0/1", "0.0.0.0", 20, 0x35, 7);
  struct Case {
    IPv4Route route;
    bool want;
  };
  const Case cases[] = {
      {{*IPPrefix::Parse("0.0.0.0/1"), addr("0.0.0.0"), 20, 0x35, 1}, true},  // metric ignored
      {{*IPPrefix::Parse("0.0.0.0/1"), addr("0.0.0.0"), 0, 0, 0}, true},      // any interface
      {{*IPPrefix::Parse("1.2.3.4/1"), addr("0.0.0.0"), 20, 0, 0}, true},     // masked
      {{*IPPrefix::Parse("0.0.0.0/2"), addr("0.0.0.0"), 20, 0x35, 0}, false},
      {{*IPPrefix::Parse("128.0.0.0/1"), addr("0.0.0.0"), 20, 0x35, 0}, false},
      {{*IPPrefix::Parse("0.0.0.0/1"), addr("10.0.0.1"), 20, 0x35, 0}, false},
      {{*IPPrefix::Parse("0.0.0.0/1"), addr("0.0.0.0"), 21, 0, 0}, false},
      {{*IPPrefix::Parse("0.0.0.0/1"), addr("0.0.0.0"), 0, 0x36, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLiveRoute(row, c.route), c.want)
        << c.route.Destination.String() << " via " << c.route.NextHop.String();
  }
  // A route whose valid lifetime has run out is on its way out.
  EXPECT_FALSE(IsLiveRoute(RouteRow("0.0.0.0/1", "0.0.0.0", 20, 0x35, 7, 0), cases[0].route));
}

TEST_F(RoutesTest, TheBestRouteCarriesTheSourceAddress) {
  fake_.best_rc = NO_ERROR;
  fake_.best_route = RouteRow("0.0.0.0/1", "0.0.0.0", 20, 0x35, 1);
  fake_.best_source = SockaddrInet4(addr("10.77.0.2"));
  Result<IPv4RouteInfo> best = BestIPv4Route(*api_, addr("192.0.2.1"));
  ASSERT_TRUE(best) << best.error().Text();
  EXPECT_TRUE(best->Present);
  EXPECT_EQ(best->NextHop, addr("0.0.0.0"));
  EXPECT_EQ(best->Source, addr("10.77.0.2"));
  EXPECT_EQ(best->InterfaceIndex, 20u);
  EXPECT_EQ(best->InterfaceLUID, 0x35u);
  ASSERT_EQ(fake_.best_asked.size(), 1u);
  EXPECT_EQ(IPv4Of(fake_.best_asked[0]), addr("192.0.2.1"));

  // A source that is not IPv4 is unknown.
  fake_.best_source.si_family = AF_INET6;
  best = BestIPv4Route(*api_, addr("192.0.2.1"));
  ASSERT_TRUE(best);
  EXPECT_FALSE(best->Source.IsValid());

  fake_.best_route.NextHop.si_family = AF_INET6;
  best = BestIPv4Route(*api_, addr("192.0.2.1"));
  ASSERT_FALSE(best);
  EXPECT_EQ(best.error().Text(), "winnet: GetBestRoute2: invalid next hop");

  fake_.best_rc = ERROR_NOT_SUPPORTED;
  best = BestIPv4Route(*api_, addr("192.0.2.1"));
  ASSERT_FALSE(best);
  EXPECT_EQ(best.error().Text(), "winnet: GetBestRoute2: " + WinErrorText(ERROR_NOT_SUPPORTED));
}

TEST_F(RoutesTest, CreatesAStaticRouteFromTheInitialisersRow) {
  const IPv4Route route{*IPPrefix::Parse("203.0.113.9/32"), addr("192.168.1.1"), 3, kEthLUID, 1};
  ASSERT_FALSE(CreateIPv4Route(*api_, route));
  EXPECT_EQ(fake_.forward_rows_initialised, 1);
  ASSERT_EQ(fake_.created_routes.size(), 1u);
  const MIB_IPFORWARD_ROW2& row = fake_.created_routes[0];
  EXPECT_EQ(row.InterfaceLuid.Value, kEthLUID);
  EXPECT_EQ(row.InterfaceIndex, 3u);
  EXPECT_EQ(IPv4Of(row.DestinationPrefix.Prefix), addr("203.0.113.9"));
  EXPECT_EQ(row.DestinationPrefix.PrefixLength, 32);
  EXPECT_EQ(IPv4Of(row.NextHop), addr("192.168.1.1"));
  EXPECT_EQ(row.Metric, 1u);
  EXPECT_EQ(row.Protocol, 3);  // MIB_IPPROTO_NETMGMT
  EXPECT_EQ(row.Origin, 4);
  // What the initialiser gives a route that lives.
  EXPECT_EQ(row.ValidLifetime, 0xFFFFFFFFu);
  EXPECT_EQ(row.PreferredLifetime, 0xFFFFFFFFu);
  EXPECT_TRUE(row.Loopback);
  EXPECT_TRUE(row.AutoconfigureAddress);
  EXPECT_TRUE(row.Publish);
  EXPECT_TRUE(row.Immortal);
  ASSERT_EQ(fake_.routes.size(), 1u);

  fake_.create_route_rc = ERROR_ACCESS_DENIED;
  Error err = CreateIPv4Route(*api_, route);
  EXPECT_EQ(err.Text(), "winnet: CreateIpForwardEntry2: 5 (" + WinErrorText(5) + ")");
  EXPECT_EQ(WinErrorCode(err), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(Is(err, kRouteExists));
}

// Windows keys a route on destination, next hop and interface: a route of the user's with
// that key exists already whatever its metric, and the create says so.
TEST_F(RoutesTest, ACreateOfARouteWhoseKeyExistsSaysSo) {
  fake_.routes = {RouteRow("203.0.113.9/32", "192.168.1.1", 3, kEthLUID, 25)};
  const IPv4Route route{*IPPrefix::Parse("203.0.113.9/32"), addr("192.168.1.1"), 3, kEthLUID, 1};
  Error err = CreateIPv4Route(*api_, route);
  EXPECT_EQ(err.Text(), "winnet: CreateIpForwardEntry2: 5010 (" + WinErrorText(5010) + ")");
  EXPECT_EQ(WinErrorCode(err), ERROR_OBJECT_ALREADY_EXISTS);
  EXPECT_TRUE(Is(err, kRouteExists));
  ASSERT_EQ(fake_.routes.size(), 1u);
  EXPECT_EQ(fake_.routes[0].Metric, 25u);

  // Another next hop is another route.
  EXPECT_FALSE(CreateIPv4Route(
      *api_, {*IPPrefix::Parse("203.0.113.9/32"), addr("192.168.1.2"), 3, kEthLUID, 1}));
}

TEST_F(RoutesTest, ADeleteMatchesTheKeyAndIsNotFoundWhenGone) {
  const IPv4Route route{*IPPrefix::Parse("128.0.0.0/1"), addr("0.0.0.0"), 20, 0x35, 1};
  // The delete matches destination, next hop and interface only: the metric of the row
  // in the table does not matter.
  fake_.routes = {RouteRow("128.0.0.0/1", "0.0.0.0", 20, 0x35, 99)};
  ASSERT_FALSE(DeleteIPv4Route(*api_, route));
  EXPECT_TRUE(fake_.routes.empty());
  ASSERT_EQ(fake_.deleted_routes.size(), 1u);
  const MIB_IPFORWARD_ROW2& row = fake_.deleted_routes[0];
  EXPECT_EQ(row.InterfaceLuid.Value, 0x35u);
  EXPECT_EQ(row.InterfaceIndex, 20u);
  EXPECT_EQ(IPv4Of(row.DestinationPrefix.Prefix), addr("128.0.0.0"));
  EXPECT_EQ(row.DestinationPrefix.PrefixLength, 1);
  EXPECT_EQ(IPv4Of(row.NextHop), addr("0.0.0.0"));
  EXPECT_EQ(row.Metric, 0u);

  EXPECT_EQ(DeleteIPv4Route(*api_, route).Text(),
            "winnet: DeleteIpForwardEntry2: 1168 (" + WinErrorText(ERROR_NOT_FOUND) + ")");
  const std::pair<DWORD, bool> cases[] = {
      {ERROR_NOT_FOUND, true}, {ERROR_FILE_NOT_FOUND, true}, {ERROR_ACCESS_DENIED, false}};
  for (const auto& [rc, gone] : cases) {
    fake_.delete_route_rc = rc;
    Error err = DeleteIPv4Route(*api_, route);
    ASSERT_TRUE(err);
    EXPECT_EQ(Is(err, kNotFound), gone) << err.Text();
    EXPECT_EQ(WinErrorCode(err), rc);
  }
}

TEST_F(RoutesTest, RoutesThatAreNotIPv4TouchNothing) {
  const IPv4Route v6_dest{*IPPrefix::Parse("fd00::/64"), addr("0.0.0.0"), 20, 0, 1};
  const IPv4Route v6_hop{*IPPrefix::Parse("10.0.0.0/8"), addr("fd00::1"), 20, 0, 1};
  EXPECT_EQ(CreateIPv4Route(*api_, v6_dest), kIPv4PrefixRequired);
  EXPECT_EQ(DeleteIPv4Route(*api_, v6_hop), kIPv4NextHopRequired);
  EXPECT_TRUE(fake_.created_routes.empty());
  EXPECT_TRUE(fake_.deleted_routes.empty());
}

}  // namespace
}  // namespace brisdal::hostnet
