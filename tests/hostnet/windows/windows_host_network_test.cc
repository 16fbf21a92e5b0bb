// WindowsHostNetwork's adapters and routes against a fake IP Helper and runner.
#include "hostnet/windows/windows_host_network.h"

#include <gtest/gtest.h>

#include "base/windows/win_error.h"
#include "hostnet/egress.h"
#include "hostnet/windows/adapter_list.h"
#include "hostnet/windows/sockaddr_inet.h"
#include "hostnet/windows/testing/fake_ip_helper.h"
#include "hostnet/windows/testing/scripted_runner.h"

namespace brisdal::hostnet {
namespace {

using testutil::Call;
using testutil::RouteRow;

constexpr uint64_t kEthLUID = 0x0006000001000000;
constexpr uint64_t kTunLUID = 0x0035000002000000;

IPAddr addr(const std::string& text) { return *IPAddr::Parse(text); }

class WindowsHostNetworkTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(fake_.tables_out, 0) << "a table was not freed"; }

  testutil::FakeIpHelper fake_;
  testutil::ScriptedRunner script_;
  WindowsHostNetwork host_{{.Api = fake_.Api(), .Runner = script_.Runner()}};
};

TEST_F(WindowsHostNetworkTest, ListsTheAdaptersInTheSystemsOrder) {
  fake_.adapters = {
      {1, 0x18000000000000, kOperStatusUp, kIfTypeSoftwareLoopback, "Loopback Pseudo-Interface 1",
       "Software Loopback Interface 1"},
      {3, kEthLUID, kOperStatusUp, 6, "Ethernet", "Intel(R) Ethernet"},
      {20, kTunLUID, 2, kIfTypeTunnel, "Brisdal", "Brisdal Tunnel"},
      {7, 0x47000001000000, kOperStatusUp, 71, "Wi-Fi \xC3\xA9t\xC3\xA9", ""},
  };
  Result<std::vector<AdapterInfo>> adapters = host_.ListAdapters();
  ASSERT_TRUE(adapters) << adapters.error().Text();
  EXPECT_EQ(*adapters, fake_.adapters);
  EXPECT_EQ(fake_.adapter_sizes, std::vector<ULONG>{kAdapterListFirstSize});
  Result<std::vector<uint32_t>> egress = ListActiveEgressIfIndexes(host_, kTunnelAlias);
  ASSERT_TRUE(egress);
  EXPECT_EQ(*egress, (std::vector<uint32_t>{3, 7}));
}

// The list may grow between the calls (an adapter arriving): three calls at most.
TEST_F(WindowsHostNetworkTest, ABufferTooSmallIsGrownToTheSizeAskedForThreeCallsAtMost) {
  fake_.adapters = {{3, kEthLUID, kOperStatusUp, 6, "Ethernet", "Intel(R) Ethernet"}};
  fake_.extra_size = 40000;
  Result<std::vector<AdapterInfo>> adapters = host_.ListAdapters();
  ASSERT_TRUE(adapters) << adapters.error().Text();
  EXPECT_EQ(adapters->size(), 1u);
  ASSERT_EQ(fake_.adapter_sizes.size(), 2u);
  EXPECT_GT(fake_.adapter_sizes[1], 40000u);

  fake_.adapter_sizes.clear();
  fake_.grow_per_call = 1000;
  adapters = host_.ListAdapters();
  ASSERT_FALSE(adapters);
  EXPECT_EQ(adapters.error().Text(), "winnet: GetAdaptersAddresses: buffer overflow");
  EXPECT_EQ(fake_.adapter_sizes.size(), 3u);

  fake_.adapter_sizes.clear();
  fake_.grow_per_call = 0;
  fake_.overflow_without_size = true;
  adapters = host_.ListAdapters();
  ASSERT_FALSE(adapters);
  EXPECT_EQ(adapters.error().Text(), "winnet: GetAdaptersAddresses: empty size");
  EXPECT_EQ(fake_.adapter_sizes.size(), 1u);

  fake_.adapters_rc = ERROR_NO_DATA;
  adapters = host_.ListAdapters();
  ASSERT_FALSE(adapters);
  EXPECT_EQ(WinErrorCode(adapters.error()), ERROR_NO_DATA);
  EXPECT_EQ(adapters.error().Text().rfind("winnet: GetAdaptersAddresses: ", 0), 0u);
}

TEST_F(WindowsHostNetworkTest, TheDefaultPathIsTheBestRouteTo1111) {
  fake_.best_rc = NO_ERROR;
  fake_.best_route = RouteRow("0.0.0.0/0", "192.168.1.1", 3, kEthLUID, 25);
  fake_.best_source = SockaddrInet4(addr("192.168.1.20"));
  fake_.alias_by_luid[kEthLUID] = L"Ethernet";
  Result<IPv4RouteInfo> route = host_.GetIPv4DefaultRoute();
  ASSERT_TRUE(route) << route.error().Text();
  EXPECT_TRUE(route->Present);
  EXPECT_EQ(route->NextHop, addr("192.168.1.1"));
  EXPECT_EQ(route->Source, addr("192.168.1.20"));
  ASSERT_EQ(fake_.best_asked.size(), 1u);
  EXPECT_EQ(IPv4Of(fake_.best_asked[0]), addr("1.1.1.1"));
}

// Without an answer from GetBestRoute2 (Wine answers ERROR_NOT_SUPPORTED), or when its
// answer is the tunnel, the table's default route is the physical default path.
TEST_F(WindowsHostNetworkTest, TheDefaultPathFallsBackToTheTable) {
  fake_.routes = {RouteRow("0.0.0.0/1", "0.0.0.0", 20, kTunLUID, 1),
                  RouteRow("0.0.0.0/0", "192.168.1.1", 3, kEthLUID, 25)};
  for (const bool into_tunnel : {false, true}) {
    if (into_tunnel) {
      fake_.best_rc = NO_ERROR;
      fake_.best_route = RouteRow("0.0.0.0/1", "0.0.0.0", 20, kTunLUID, 1);
      fake_.alias_by_luid[kTunLUID] = L"BRISDAL";  // aliases ignore case
    }
    Result<IPv4RouteInfo> route = host_.GetIPv4DefaultRoute();
    ASSERT_TRUE(route) << route.error().Text();
    EXPECT_TRUE(route->Present);
    EXPECT_EQ(route->NextHop, addr("192.168.1.1"));
    EXPECT_EQ(route->InterfaceLUID, kEthLUID);
    EXPECT_EQ(route->Metric, 25u);
  }
  fake_.routes.clear();
  Result<IPv4RouteInfo> none = host_.GetIPv4DefaultRoute();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Present);
  fake_.routes_rc = ERROR_ACCESS_DENIED;
  EXPECT_FALSE(host_.GetIPv4DefaultRoute());
}

TEST_F(WindowsHostNetworkTest, ABestRouteIsForAnIPv4Destination) {
  Result<IPv4RouteInfo> route = host_.ResolveIPv4BestRoute(addr("2001:db8::1"));
  ASSERT_FALSE(route);
  EXPECT_EQ(route.error(), kIPv4DestinationRequired);
  EXPECT_TRUE(fake_.best_asked.empty());
}

TEST_F(WindowsHostNetworkTest, LooksForALiveRoute) {
  fake_.routes = {RouteRow("0.0.0.0/1", "0.0.0.0", 20, kTunLUID, 1),
                  RouteRow("128.0.0.0/1", "0.0.0.0", 20, kTunLUID, 1, 0)};
  const IPv4Route first{*IPPrefix::Parse("0.0.0.0/1"), addr("0.0.0.0"), 20, kTunLUID, 1};
  const IPv4Route second{*IPPrefix::Parse("128.0.0.0/1"), addr("0.0.0.0"), 20, kTunLUID, 1};
  EXPECT_EQ(host_.HasIPv4Route(first), Result<bool>(true));
  EXPECT_EQ(host_.HasIPv4Route(second), Result<bool>(false));
  fake_.routes_rc = ERROR_ACCESS_DENIED;
  EXPECT_FALSE(host_.HasIPv4Route(first));
  EXPECT_EQ(host_.HasIPv4Route({*IPPrefix::Parse("::/1"), addr("0.0.0.0"), 0, 0, 0}).error(),
            kIPv4PrefixRequired);
}

TEST_F(WindowsHostNetworkTest, TheRouteFallbacksRunRoute) {
  const IPv4Route route{*IPPrefix::Parse("128.0.0.0/1"), addr("0.0.0.0"), 20, kTunLUID, 1};
  EXPECT_FALSE(host_.AddRouteFallback(route));
  EXPECT_FALSE(host_.DeleteRouteFallback(route));
  EXPECT_EQ(
      script_.calls,
      (std::vector<Call>{
          {"route", "add", "128.0.0.0", "mask", "128.0.0.0", "0.0.0.0", "metric", "1", "if", "20"},
          {"route", "delete", "128.0.0.0", "mask", "128.0.0.0", "0.0.0.0", "if", "20"}}));
  EXPECT_TRUE(fake_.created_routes.empty());

  EXPECT_FALSE(host_.AddRoute(route));
  EXPECT_FALSE(host_.DeleteRoute(route));
  EXPECT_EQ(fake_.created_routes.size(), 1u);
  EXPECT_EQ(fake_.deleted_routes.size(), 1u);
  EXPECT_EQ(script_.calls.size(), 2u);
}

}  // namespace
}  // namespace brisdal::hostnet
