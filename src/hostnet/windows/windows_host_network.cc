// WindowsHostNetwork: construction, adapters and routes.
#include "hostnet/windows/windows_host_network.h"

#include "base/windows/wide.h"
#include "hostnet/alias.h"
#include "hostnet/egress.h"
#include "hostnet/windows/adapter_list.h"
#include "hostnet/windows/ip_helper.h"
#include "hostnet/windows/net_commands.h"
#include "hostnet/windows/routes.h"
#include "hostnet/windows/wfp_api.h"

namespace brisdal::hostnet {
namespace {

WindowsHostNetworkOptions withDefaults(WindowsHostNetworkOptions options) {
  if (!options.Api) options.Api = std::make_shared<const IpHelper>(SystemIpHelper());
  if (!options.Wfp) options.Wfp = std::make_shared<const WfpApi>(SystemWfp());
  if (!options.Runner) options.Runner = SystemCommandRunner();
  return options;
}

// The address the default path is asked for, as the lifecycle monitor does.
const IPAddr kDefaultPathProbe = IPAddr::V4(1, 1, 1, 1);

}  // namespace

WindowsHostNetwork::WindowsHostNetwork(WindowsHostNetworkOptions options)
    : options_(withDefaults(std::move(options))), api_(*options_.Api), wfp_(*options_.Wfp) {}

Result<std::vector<AdapterInfo>> WindowsHostNetwork::ListAdapters() { return ReadAdapters(api_); }

bool WindowsHostNetwork::intoTunnel(const IPv4RouteInfo& route) const {
  NET_LUID luid;
  luid.Value = route.InterfaceLUID;
  wchar_t alias[IF_MAX_STRING_SIZE + 1] = {};
  if (api_.ConvertInterfaceLuidToAlias(&luid, alias, IF_MAX_STRING_SIZE + 1) != NO_ERROR) {
    return false;
  }
  return SameAlias(Narrow(alias), kTunnelAlias);
}

// Without a best route (a host without a default route, or a GetBestRoute2 that is not
// implemented), or when it leads into the tunnel, the table's default route.
Result<IPv4RouteInfo> WindowsHostNetwork::GetIPv4DefaultRoute() {
  Result<IPv4RouteInfo> best = BestIPv4Route(api_, kDefaultPathProbe);
  if (best && best->Present && !intoTunnel(*best)) return best;
  Result<std::vector<MIB_IPFORWARD_ROW2>> rows = ReadIPv4Routes(api_);
  if (!rows) return Fail(rows.error());
  return PreferredDefaultRoute(*rows, ReadIPv4InterfaceMetrics(api_));
}

Result<IPv4RouteInfo> WindowsHostNetwork::ResolveIPv4BestRoute(IPAddr destination) {
  if (!destination.Is4()) return Fail(kIPv4DestinationRequired);
  return BestIPv4Route(api_, destination);
}

Result<std::vector<IPv4Route>> WindowsHostNetwork::ListIPv4Routes() {
  Result<std::vector<MIB_IPFORWARD_ROW2>> rows = ReadIPv4Routes(api_);
  if (!rows) return Fail(rows.error());
  return LiveIPv4Routes(*rows);
}

Error WindowsHostNetwork::AddRoute(const IPv4Route& route) { return CreateIPv4Route(api_, route); }

Error WindowsHostNetwork::AddRouteFallback(const IPv4Route& route) {
  return AddRouteWithRouteCommand(options_.Runner, route);
}

Error WindowsHostNetwork::DeleteRoute(const IPv4Route& route) {
  return DeleteIPv4Route(api_, route);
}

Error WindowsHostNetwork::DeleteRouteFallback(const IPv4Route& route) {
  return DeleteRouteWithRouteCommand(options_.Runner, route);
}

Result<bool> WindowsHostNetwork::HasIPv4Route(const IPv4Route& route) {
  if (Error err = CheckIPv4Route(route)) return Fail(err);
  Result<std::vector<MIB_IPFORWARD_ROW2>> rows = ReadIPv4Routes(api_);
  if (!rows) return Fail(rows.error());
  for (const MIB_IPFORWARD_ROW2& row : *rows) {
    if (IsLiveRoute(row, route)) return true;
  }
  return false;
}

}  // namespace brisdal::hostnet
