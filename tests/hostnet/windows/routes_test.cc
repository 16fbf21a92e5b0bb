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
  const IPv4RouteInfo best = LowestMetricDefaultRoute(rows);
  EXPECT_TRUE(best.Present);
  EXPECT_EQ(best.NextHop, addr("10.0.0.1"));
  EXPECT_EQ(best.InterfaceIndex, 5u);
  EXPECT_EQ(best.InterfaceLUID, kWlanLUID);
  EXPECT_EQ(best.Metric, 5u);
  EXPECT_FALSE(best.Source.IsValid());

  EXPECT_FALSE(LowestMetricDefaultRoute({}).Present);
  // A default route whose next hop is not IPv4 is not the IPv4 default path.
  MIB_IPFORWARD_ROW2 v6_hop = RouteRow("0.0.0.0/0", "10.0.0.1", 5, kWlanLUID, 0);
  v6_hop.NextHop.si_family = AF_INET6;
  EXPECT_FALSE(LowestMetricDefaultRoute(std::vector{v6_hop}).Present);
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

TEST_F(RoutesTest, CreatesAStaticRouteThatNeverExpires) {
  const IPv4Route route{*IPPrefix::Parse("203.0.113.9/32"), addr("192.168.1.1"), 3, kEthLUID, 1};
  ASSERT_FALSE(CreateIPv4Route(*api_, route));
  ASSERT_EQ(fake_.created_routes.size(), 1u);
  const MIB_IPFORWARD_ROW2& row = fake_.created_routes[0];
  EXPECT_EQ(row.InterfaceLuid.Value, kEthLUID);
  EXPECT_EQ(row.InterfaceIndex, 3u);
  EXPECT_EQ(IPv4Of(row.DestinationPrefix.Prefix), addr("203.0.113.9"));
  EXPECT_EQ(row.DestinationPrefix.PrefixLength, 32);
  EXPECT_EQ(IPv4Of(row.NextHop), addr("192.168.1.1"));
  EXPECT_EQ(row.Metric, 1u);
  EXPECT_EQ(row.ValidLifetime, 0xFFFFFFFFu);
  EXPECT_EQ(row.PreferredLifetime, 0xFFFFFFFFu);
  EXPECT_EQ(row.Protocol, 3);  // MIB_IPPROTO_NETMGMT
  EXPECT_EQ(row.Origin, 4);
  EXPECT_EQ(row.SitePrefixLength, 0u);
  EXPECT_FALSE(row.Loopback);
  EXPECT_FALSE(row.Immortal);

  fake_.create_route_rc = ERROR_OBJECT_ALREADY_EXISTS;
  Error err = CreateIPv4Route(*api_, route);
  EXPECT_EQ(err.Text(), "winnet: CreateIpForwardEntry2: 5010 (" + WinErrorText(5010) + ")");
  EXPECT_EQ(WinErrorCode(err), ERROR_OBJECT_ALREADY_EXISTS);
}

TEST_F(RoutesTest, ADeleteOfARouteThatIsGoneIsNotFound) {
  const IPv4Route route{*IPPrefix::Parse("128.0.0.0/1"), addr("0.0.0.0"), 20, 0x35, 1};
  ASSERT_FALSE(DeleteIPv4Route(*api_, route));
  ASSERT_EQ(fake_.deleted_routes.size(), 1u);
  const MIB_IPFORWARD_ROW2& row = fake_.deleted_routes[0];
  EXPECT_EQ(row.InterfaceLuid.Value, 0x35u);
  EXPECT_EQ(row.InterfaceIndex, 20u);
  EXPECT_EQ(IPv4Of(row.DestinationPrefix.Prefix), addr("128.0.0.0"));
  EXPECT_EQ(row.DestinationPrefix.PrefixLength, 1);
  EXPECT_EQ(IPv4Of(row.NextHop), addr("0.0.0.0"));
  EXPECT_EQ(row.Metric, 0u);

  const std::pair<DWORD, bool> cases[] = {
      {ERROR_NOT_FOUND, true}, {ERROR_FILE_NOT_FOUND, true}, {ERROR_ACCESS_DENIED, false}};
  for (const auto& [rc, gone] : cases) {
    fake_.delete_route_rc = rc;
    Error err = DeleteIPv4Route(*api_, route);
    ASSERT_TRUE(err);
    EXPECT_EQ(Is(err, kNotFound), gone) << err.Text();
    EXPECT_EQ(WinErrorCode(err), rc);
  }
  fake_.delete_route_rc = ERROR_NOT_FOUND;
  EXPECT_EQ(DeleteIPv4Route(*api_, route).Text(),
            "winnet: DeleteIpForwardEntry2: 1168 (" + WinErrorText(ERROR_NOT_FOUND) + ")");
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
