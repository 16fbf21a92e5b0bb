// The system's IP Helper, for the reads Wine implements: what it reflects of the Linux
// network namespace the tests run in, where the loopback interface always exists. The
// writes abort the process under Wine and are tested against a fake elsewhere.
#include "hostnet/windows/ip_helper.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/windows/wide.h"
#include "hostnet/windows/routes.h"
#include "hostnet/windows/sockaddr_inet.h"
#include "hostnet/windows/windows_host_network.h"

namespace brisdal::hostnet {
namespace {

class SystemIpHelperTest : public ::testing::Test {
 protected:
  AdapterInfo loopback() {
    Result<std::vector<AdapterInfo>> adapters = host_.ListAdapters();
    EXPECT_TRUE(adapters) << adapters.error().Text();
    if (!adapters) return {};
    auto it = std::find_if(adapters->begin(), adapters->end(), [](const AdapterInfo& a) {
      return a.IfType == kIfTypeSoftwareLoopback;
    });
    EXPECT_NE(it, adapters->end());
    return it == adapters->end() ? AdapterInfo{} : *it;
  }

  const IpHelper api_ = SystemIpHelper();
  WindowsHostNetwork host_;
};

TEST_F(SystemIpHelperTest, ListsTheAdaptersWithIndexLUIDAndAlias) {
  Result<std::vector<AdapterInfo>> adapters = host_.ListAdapters();
  ASSERT_TRUE(adapters) << adapters.error().Text();
  ASSERT_FALSE(adapters->empty());
  EXPECT_EQ(loopback().OperStatus, kOperStatusUp);
  for (const AdapterInfo& a : *adapters) {
    SCOPED_TRACE(a.FriendlyName);
    EXPECT_FALSE(a.FriendlyName.empty());
    EXPECT_NE(a.InterfaceLUID, 0u);
    if (a.InterfaceIndex == 0) continue;  // without IPv4
    NET_LUID luid{};
    ASSERT_EQ(api_.ConvertInterfaceIndexToLuid(a.InterfaceIndex, &luid), DWORD{NO_ERROR});
    EXPECT_EQ(luid.Value, a.InterfaceLUID);
    wchar_t alias[IF_MAX_STRING_SIZE + 1] = {};
    ASSERT_EQ(api_.ConvertInterfaceLuidToAlias(&luid, alias, IF_MAX_STRING_SIZE + 1),
              DWORD{NO_ERROR});
    EXPECT_EQ(Narrow(alias), a.FriendlyName);
  }
  NET_LUID none{};
  EXPECT_NE(api_.ConvertInterfaceIndexToLuid(0x7FFFFFFF, &none), DWORD{NO_ERROR});
}

TEST_F(SystemIpHelperTest, FindsTheLoopbackAddress) {
  const AdapterInfo lo = loopback();
  Result<std::optional<UnicastIPv4Info>> found =
      host_.FindUnicastIPv4OnLUID(lo.InterfaceLUID, IPAddr::V4(127, 0, 0, 1));
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_TRUE(found->has_value());
  const UnicastIPv4Info& u = **found;
  EXPECT_EQ(u.PrefixLength, 8);
  EXPECT_EQ(u.InterfaceIndex, lo.InterfaceIndex);
  EXPECT_EQ(u.InterfaceLUID, lo.InterfaceLUID);
  EXPECT_EQ(u.DadState, kDadPreferred);
  EXPECT_NE(u.ValidLifetime, 0u);

  found = host_.FindUnicastIPv4OnLUID(lo.InterfaceLUID, IPAddr::V4(203, 0, 113, 77));
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->has_value());
}

// Wine answers GetBestRoute2 with ERROR_NOT_SUPPORTED: the default path is then the
// table's.
TEST_F(SystemIpHelperTest, TheDefaultPathIsTheBestRouteOrElseTheTables) {
  Result<std::vector<MIB_IPFORWARD_ROW2>> rows = ReadIPv4Routes(api_);
  ASSERT_TRUE(rows) << rows.error().Text();
  Result<IPv4RouteInfo> path = host_.GetIPv4DefaultRoute();
  ASSERT_TRUE(path) << path.error().Text();
  Result<IPv4RouteInfo> best = host_.ResolveIPv4BestRoute(IPAddr::V4(1, 1, 1, 1));
  const IPv4RouteInfo want = best ? *best : PreferredDefaultRoute(*rows, ReadIPv4InterfaceMetrics(api_));
  if (!best) {
    EXPECT_EQ(best.error().Text().rfind("winnet: GetBestRoute2: ", 0), 0u) << best.error().Text();
  }
  EXPECT_EQ(path->Present, want.Present);
  EXPECT_EQ(path->NextHop, want.NextHop);
  EXPECT_EQ(path->InterfaceIndex, want.InterfaceIndex);
  EXPECT_EQ(path->InterfaceLUID, want.InterfaceLUID);
  EXPECT_EQ(path->Metric, want.Metric);
}

TEST_F(SystemIpHelperTest, LooksUpTheRoutesOfTheTable) {
  Result<std::vector<MIB_IPFORWARD_ROW2>> rows = ReadIPv4Routes(api_);
  ASSERT_TRUE(rows) << rows.error().Text();
  int looked_up = 0;
  for (const MIB_IPFORWARD_ROW2& row : *rows) {
    if (row.NextHop.si_family != AF_INET || row.ValidLifetime == 0) continue;
    ++looked_up;
    IPv4Route route{
        IPPrefix(IPv4Of(row.DestinationPrefix.Prefix), row.DestinationPrefix.PrefixLength),
        IPv4Of(row.NextHop), row.InterfaceIndex, row.InterfaceLuid.Value, 0};
    SCOPED_TRACE(route.Destination.String());
    EXPECT_EQ(host_.HasIPv4Route(route), Result<bool>(true));
    route.NextHop = IPAddr::V4(203, 0, 113, 254);
    EXPECT_EQ(host_.HasIPv4Route(route), Result<bool>(false));
  }
  EXPECT_GT(looked_up, 0) << "no live route, not even the loopback's";
}

}  // namespace
}  // namespace brisdal::hostnet
