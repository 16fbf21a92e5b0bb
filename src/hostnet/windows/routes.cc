#include "hostnet/windows/routes.h"

#include <cstring>

#include "base/errorf.h"
#include "base/windows/win_error.h"
#include "hostnet/host_network.h"
#include "hostnet/windows/sockaddr_inet.h"

namespace brisdal::hostnet {
namespace {

const IPAddr kAnyIPv4 = IPAddr::V4(0);
// The origin our routes are created with.
constexpr int kRouteOrigin = 4;

// A zeroed row holding the route's key: interface, destination and next hop.
MIB_IPFORWARD_ROW2 keyRow(const IPv4Route& route) {
  MIB_IPFORWARD_ROW2 row;
  std::memset(&row, 0, sizeof row);
  row.InterfaceLuid.Value = route.InterfaceLUID;
  row.InterfaceIndex = route.InterfaceIndex;
  row.DestinationPrefix = AddressPrefix4(route.Destination);
  row.NextHop = SockaddrInet4(route.NextHop);
  return row;
}

IPPrefix destinationOf(const MIB_IPFORWARD_ROW2& row) {
  return IPPrefix(IPv4Of(row.DestinationPrefix.Prefix), row.DestinationPrefix.PrefixLength);
}

}  // namespace

Error CheckIPv4Route(const IPv4Route& route) {
  if (!route.Destination.Addr().Is4()) return kIPv4PrefixRequired;
  if (!route.NextHop.Is4()) return kIPv4NextHopRequired;
  return Error();
}

Result<std::vector<MIB_IPFORWARD_ROW2>> ReadIPv4Routes(const IpHelper& api) {
  MibTable<MIB_IPFORWARD_TABLE2> table(api);
  if (const DWORD rc = api.GetIpForwardTable2(AF_INET, table.Out()); rc != NO_ERROR) {
    return Fail(Errorf("winnet: GetIpForwardTable2: %w", MakeWinError(rc)));
  }
  const auto rows = table.Rows();
  return std::vector<MIB_IPFORWARD_ROW2>(rows.begin(), rows.end());
}

IPv4RouteInfo PreferredDefaultRoute(std::span<const MIB_IPFORWARD_ROW2> rows,
                                    const InterfaceMetrics& interface_metrics) {
  const MIB_IPFORWARD_ROW2* found = nullptr;
  uint64_t found_metric = 0;
  for (const MIB_IPFORWARD_ROW2& row : rows) {
    const IPPrefix dest = destinationOf(row);
    if (!dest.IsValid() || dest.Addr() != kAnyIPv4 || dest.Bits() != 0) continue;
    if (row.NextHop.si_family != AF_INET) continue;
    const auto of_interface = interface_metrics.find(row.InterfaceLuid.Value);
    const uint64_t metric =
        uint64_t{row.Metric} + (of_interface == interface_metrics.end() ? 0 : of_interface->second);
    if (found == nullptr || metric < found_metric) {
      found = &row;
      found_metric = metric;
    }
  }
  IPv4RouteInfo info;
  if (found != nullptr) {
    info.Present = true;
    info.NextHop = IPv4Of(found->NextHop);
    info.InterfaceIndex = found->InterfaceIndex;
    info.InterfaceLUID = found->InterfaceLuid.Value;
    info.Metric = found->Metric;
  }
  return info;
}

InterfaceMetrics ReadIPv4InterfaceMetrics(const IpHelper& api) {
  MibTable<MIB_IPINTERFACE_TABLE> table(api);
  InterfaceMetrics metrics;
  if (api.GetIpInterfaceTable(AF_INET, table.Out()) != NO_ERROR) return metrics;
  for (const MIB_IPINTERFACE_ROW& row : table.Rows()) metrics[row.InterfaceLuid.Value] = row.Metric;
  return metrics;
}

std::vector<IPv4Route> LiveIPv4Routes(std::span<const MIB_IPFORWARD_ROW2> rows) {
  std::vector<IPv4Route> routes;
  for (const MIB_IPFORWARD_ROW2& row : rows) {
    const IPPrefix dest = destinationOf(row);
    if (!dest.IsValid() || row.NextHop.si_family != AF_INET || row.ValidLifetime == 0) continue;
    routes.push_back(IPv4Route{.Destination = dest, .NextHop = IPv4Of(row.NextHop),
                               .InterfaceIndex = row.InterfaceIndex,
                               .InterfaceLUID = row.InterfaceLuid.Value, .Metric = row.Metric});
  }
  return routes;
}

bool IsLiveRoute(const MIB_IPFORWARD_ROW2& row, const IPv4Route& route) {
  const IPPrefix dest = destinationOf(row);
  return dest.IsValid() && dest == route.Destination.Masked() && row.NextHop.si_family == AF_INET &&
         IPv4Of(row.NextHop) == route.NextHop &&
         (route.InterfaceIndex == 0 || row.InterfaceIndex == route.InterfaceIndex) &&
         (route.InterfaceLUID == 0 || row.InterfaceLuid.Value == route.InterfaceLUID) &&
         row.ValidLifetime != 0;
}

Result<IPv4RouteInfo> BestIPv4Route(const IpHelper& api, IPAddr destination) {
  const SOCKADDR_INET dest = SockaddrInet4(destination);
  MIB_IPFORWARD_ROW2 route;
  std::memset(&route, 0, sizeof route);
  SOCKADDR_INET source;
  std::memset(&source, 0, sizeof source);
  if (const DWORD rc = api.GetBestRoute2(nullptr, 0, nullptr, &dest, 0, &route, &source);
      rc != NO_ERROR) {
    return Fail(Errorf("winnet: GetBestRoute2: %w", MakeWinError(rc)));
  }
  if (route.NextHop.si_family != AF_INET) {
    return Fail(Error::New("winnet: GetBestRoute2: invalid next hop"));
  }
  return IPv4RouteInfo{.Present = true,
                       .NextHop = IPv4Of(route.NextHop),
                       .Source = IPv4Of(source),
                       .InterfaceIndex = route.InterfaceIndex,
                       .InterfaceLUID = route.InterfaceLuid.Value,
                       .Metric = route.Metric};
}

Error CreateIPv4Route(const IpHelper& api, const IPv4Route& route) {
  if (Error err = CheckIPv4Route(route)) return err;
  MIB_IPFORWARD_ROW2 row;
  api.InitializeIpForwardEntry(&row);
  const MIB_IPFORWARD_ROW2 key = keyRow(route);
  row.InterfaceLuid = key.InterfaceLuid;
  row.InterfaceIndex = key.InterfaceIndex;
  row.DestinationPrefix = key.DestinationPrefix;
  row.NextHop = key.NextHop;
  row.Metric = route.Metric;
  row.Protocol = static_cast<NL_ROUTE_PROTOCOL>(MIB_IPPROTO_NETMGMT);
  row.Origin = static_cast<NL_ROUTE_ORIGIN>(kRouteOrigin);
  const DWORD rc = api.CreateIpForwardEntry2(&row);
  if (rc == NO_ERROR) return Error();
  const Error cause = MakeWinError(rc);
  const std::string text = Sprintf("winnet: CreateIpForwardEntry2: %v (%s)", rc, cause.Text());
  if (rc == ERROR_OBJECT_ALREADY_EXISTS) return WrapError(text, {cause, kRouteExists});
  return WrapError(text, {cause});
}

Error DeleteIPv4Route(const IpHelper& api, const IPv4Route& route) {
  if (Error err = CheckIPv4Route(route)) return err;
  const MIB_IPFORWARD_ROW2 row = keyRow(route);
  const DWORD rc = api.DeleteIpForwardEntry2(&row);
  if (rc == NO_ERROR) return Error();
  const Error cause = MakeWinError(rc);
  const std::string text = Sprintf("winnet: DeleteIpForwardEntry2: %v (%s)", rc, cause.Text());
  if (rc == ERROR_NOT_FOUND || rc == ERROR_FILE_NOT_FOUND)
    return WrapError(text, {cause, kNotFound});
  return WrapError(text, {cause});
}

}  // namespace brisdal::hostnet
