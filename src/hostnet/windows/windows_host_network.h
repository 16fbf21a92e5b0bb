// WindowsHostNetwork: the HostNetwork of a Windows host.
//
// How the operations map onto Windows:
//   adapters        GetAdaptersAddresses (adapter_list.h); an adapter's alias is its
//                   friendly name, compared without regard to letter case
//   routes          the IPv4 forwarding table, GetBestRoute2 and Create/DeleteIpForward-
//                   Entry2 (routes.h); the fallback ways run route (net_commands.h)
//   default path    the best route to 1.1.1.1, unless there is none or it leads into the
//                   tunnel adapter (whose half-default routes win while it is up): then
//                   the table's default route of lowest route plus interface metric, as
//                   Windows chooses, so that callers see the physical default path move
//                   while connected as well
//   DNS servers     Set-DnsClientServerAddress, Get-DnsClientServerAddress (powershell.h);
//                   each change followed by Clear-DnsClientCache, in the same script
//   IPv6 binding    read: Get-NetAdapterBinding of the component ms_tcpip6; turned off:
//                   the IPv6 block's filters (wfp_filters.h), host-wide but loopback, and
//                   turned on by removing them; the binding itself is never written
//   tunnel address  netsh, static (and dhcp to take it off again), then made usable
//                   through its unicast address row (unicast_addresses.h)
//   MTU             netsh, the active store only: it goes with the next restart
//   weak host       the interface's IPv4 row, SetIpInterfaceEntry (ip_interface.h)
//   tunnel guard    Windows uses the strong host model on every interface that does not
//                   forward, so a packet for the tunnel address arriving on another
//                   interface is dropped, and HardenTunnelIPv4Interface turns weak-host
//                   receive off on the tunnel, so one arriving there for another local
//                   address is dropped too. The guard's filters on the Windows Filtering
//                   Platform (wfp_filters.h) permit the tunnel adapter by its LUID and
//                   block DNS on every other interface
//   block           the block's filters on the Windows Filtering Platform (wfp_filters.h):
//                   everything blocked but loopback, the tunnel adapter (by its LUID, when
//                   it exists), the bypass hosts and DHCP; persistent, replaced in one
//                   transaction
//
// Errors: host_network.h's shared input errors and not-found answers, the errors of the
// units above (each names its own), and:
//   DNS      "winnet: ResetServerAddresses Alias=%q: %w (%s)",
//            "winnet: Set-DnsClientServerAddress Alias=%q: %w (%s)",
//            "winnet: Get-DnsClientServerAddress: %w (%s)", "winnet: parse DNS JSON: %v (%s)",
//            "winnet: bad DNS server %q"
//   IPv6     "winnet: Get-NetAdapterBinding ms_tcpip6 Name=%q: %w (%s)",
//            "winnet: empty Get-NetAdapterBinding output for ifIndex %d Name=%q",
//            "winnet: parse binding JSON: %v / %v (%s)",
//            "winnet: no adapter for Alias=%q" and "winnet: no adapter FriendlyName for
//            ifIndex %d" (kNotFound) when the adapter to unbind is not there
//   address  "winnet: bad prefix %d", "winnet: no interface ifIndex=%d luid=%d" (wraps
//            kNotFound), "winnet: tunnel IPv4 %s missing on luid=%d", "winnet: tunnel
//            IPv4 %s not ready dad=%s skipAsSource=%v valid=%d preferred=%d"
//   weak host "winnet: GetIpInterfaceEntry: %w", "winnet: GetIpInterfaceEntry after Set:
//            %w", "winnet: WeakHostSend still %d after SetIpInterfaceEntry (want 0)
//            ifIndex=%d luid=%d", the same for WeakHostReceive
//   filters  wfp_session.h's; the guard "winnet: no adapter for Alias=%q" (kNotFound)
//            when the tunnel adapter is not there
//   "winnet: bad MTU %d"
//
// Thread-safety: as HostNetwork; no state but the options fixed at construction.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "hostnet/host_network.h"
#include "hostnet/windows/command_runner.h"

namespace brisdal::hostnet {

struct IpHelper;
struct WfpApi;

struct WindowsHostNetworkOptions {
  std::shared_ptr<const IpHelper> Api{};  // null: SystemIpHelper() (ip_helper.h)
  std::shared_ptr<const WfpApi> Wfp{};    // null: SystemWfp() (wfp_api.h)
  CommandRunner Runner{};                 // empty: SystemCommandRunner()
  // How long EnsureTunnelUnicastIPv4 waits for the address to become usable.
  std::chrono::milliseconds AddressSettleTimeout{5000};
  std::chrono::milliseconds AddressPollInterval{50};
};

class WindowsHostNetwork final : public HostNetwork {
 public:
  explicit WindowsHostNetwork(WindowsHostNetworkOptions options = {});

  Result<std::vector<AdapterInfo>> ListAdapters() override;
  Result<IPv4RouteInfo> GetIPv4DefaultRoute() override;
  Result<IPv4RouteInfo> ResolveIPv4BestRoute(IPAddr destination) override;
  Result<std::vector<IPv4Route>> ListIPv4Routes() override;
  Error AddRoute(const IPv4Route& route) override;
  Error AddRouteFallback(const IPv4Route& route) override;
  Error DeleteRoute(const IPv4Route& route) override;
  Error DeleteRouteFallback(const IPv4Route& route) override;
  Result<bool> HasIPv4Route(const IPv4Route& route) override;

  Error ClearDNSServersOnAlias(const std::string& alias) override;
  Error SetDNSServersOnAlias(const std::string& alias,
                             const std::vector<std::string>& servers) override;
  Result<std::vector<std::string>> DNSServersOnInterface(uint32_t if_index) override;

  Result<IPv6State> CaptureIPv6State(uint32_t if_index) override;
  Error SetIPv6EnabledNamed(uint32_t if_index, const std::string& name, bool enabled) override;

  Error SetTunnelAddress(const std::string& alias, IPPrefix prefix) override;
  Error ResetTunnelAddress(const std::string& alias) override;
  Error SetInterfaceMTU(const std::string& alias, int mtu) override;

  Result<std::optional<UnicastIPv4Info>> FindUnicastIPv4OnLUID(uint64_t luid,
                                                               IPAddr address) override;
  Result<UnicastIPv4Info> EnsureTunnelUnicastIPv4(uint64_t luid, uint32_t if_index, IPAddr address,
                                                  int prefix_length) override;
  Result<HardenResult> HardenTunnelIPv4Interface(uint64_t luid, uint32_t if_index) override;
  Error InstallTunnelGuard(const std::string& alias, IPAddr tunnel_address) override;
  Error RemoveTunnelGuard() override;
  Error EngageBlock(const BlockRules& rules) override;
  Error LiftBlock() override;
  Result<bool> BlockEngaged() override;

 private:
  bool intoTunnel(const IPv4RouteInfo& route) const;
  Result<uint64_t> luidOf(uint32_t if_index, uint64_t luid) const;
  Result<UnicastIPv4Info> awaitUsable(uint64_t luid, IPAddr address);
  Result<std::optional<uint64_t>> luidOfAlias(const std::string& alias);

  const WindowsHostNetworkOptions options_;
  const IpHelper& api_;  // *options_.Api
  const WfpApi& wfp_;    // *options_.Wfp
};

}  // namespace brisdal::hostnet
