// LinuxHostNetwork: the HostNetwork of a Linux host, in the network namespace of the
// threads that call it.
//
// How the operations map onto Linux:
//   adapters            interfaces listed through rtnetlink (links.h); index = LUID;
//                       bridges, veths and bridge or bond ports are local-only unless a
//                       default route leaves through them (docs/host-safety.md)
//   routes              the main table through rtnetlink (routes.h); the kernel's own
//                       lookup gives the best route and its preferred source; our routes
//                       carry a protocol number of our own and deletes match it; the
//                       fallback ways run the ip command (ip_route_command.h)
//   addresses           rtnetlink (addresses.h); the tunnel address replaces the
//                       interface's other IPv4 addresses
//   IPv6 binding        read from net.ipv6.conf.<if>.disable_ipv6 (an interface without
//                       IPv6 settings counts as unbound); unbinding installs the IPv6
//                       block of the firewall guard (nft_guard.h), which drops IPv6 out
//                       of every interface but loopback and keeps the interfaces'
//                       addresses and routes; binding removes it, even when the interface
//                       is gone. disable_ipv6 is only read, never written
//   tunnel guard, block nftables tables of our own (nft_guard.h)
//   weak-host receive   net.ipv4.conf.<if>.rp_filter: strict (1) is weak-host receive
//                       off. The kernel applies the larger of this and conf.all's value,
//                       so a host with conf.all loose (2) stays loose; what is reported
//                       is the interface's own setting. rp_filter checks sources only:
//                       the tunnel guard (nft_guard.h) is what keeps packets for the
//                       tunnel address from being accepted on another interface
//   weak-host send      no per-interface switch on Linux: the source of a packet follows
//                       the interface it leaves through, which the tunnel verification
//                       checks (best source = tunnel address); reported as 0
//   site prefix, metric not on Linux; reported as 0
//   DNS                 resolv.conf with a crash-proof backup (resolv_conf.h), or the
//                       tunnel link's settings through resolvectl when systemd-resolved
//                       is in charge (resolvectl.h); then the other links' domains move
//                       onto the tunnel link (resolved_domains.h). DNS is host-wide in resolv.conf, so
//                       clearing the tunnel's servers restores the backup even when the
//                       adapter is gone (a crash takes the adapter, not the file), but
//                       only while the file is still ours. While the tunnel's servers are
//                       set, a watcher (file_watcher.h) puts them back whenever someone
//                       rewrites the file (a DHCP client), keeping theirs as the backup
//
// Errors: host_network.h's shared input errors and not-found answers, the errors of the
// units above, "winnet: bad prefix %d" and the readiness texts of
// EnsureTunnelUnicastIPv4, "winnet: WeakHostReceive still %d after SetIpInterfaceEntry
// (want 0) ifIndex=%d luid=%d".
//
// Thread-safety: as HostNetwork; the options are fixed at construction. The resolv.conf
// watcher is the one piece of state: one thread, owned by this object, started when the
// tunnel's servers are set and stopped (joined) when they are cleared or the object goes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hostnet/host_network.h"
#include "hostnet/linux/command_runner.h"
#include "hostnet/linux/file_watcher.h"
#include "hostnet/linux/resolv_conf.h"
#include "hostnet/linux/resolvectl.h"
#include "hostnet/linux/resolved_domains.h"

namespace brisdal::hostnet {

struct LinuxHostNetworkOptions {
  std::string ResolvConfPath = kResolvConfPath;
  std::string ResolvConfBackupPath{};  // empty: DefaultResolvConfBackupPath()
  std::string ResolvedDomainsBackupPath{};  // empty: beside the resolv.conf backup
  std::string ResolvedRuntimeDir = kResolvedRuntimeDir;
  CommandRunner Runner{};  // empty: SystemCommandRunner()
  // How long EnsureTunnelUnicastIPv4 waits for the address to become usable.
  std::chrono::milliseconds AddressSettleTimeout{5000};
  std::chrono::milliseconds AddressPollInterval{50};
  // How long resolv.conf must be quiet after a change before the watcher looks at it.
  std::chrono::milliseconds ResolvConfSettle{200};
  // Told what the back end did on its own (the host's log is above this layer): event
  // names "dns_put_back", "dns_put_back_failed", "dns_kept_newer". Empty: told nobody.
  std::function<void(const std::string& event, const std::string& message)> Notify{};
};

class LinuxHostNetwork final : public HostNetwork {
 public:
  explicit LinuxHostNetwork(LinuxHostNetworkOptions options = {});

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
  Result<UnicastIPv4Info> EnsureTunnelUnicastIPv4(uint64_t luid, uint32_t if_index,
                                                  IPAddr address, int prefix_length) override;
  Result<HardenResult> HardenTunnelIPv4Interface(uint64_t luid, uint32_t if_index) override;
  Error InstallTunnelGuard(const std::string& alias, IPAddr tunnel_address) override;
  Error RemoveTunnelGuard() override;
  Error EngageBlock(const BlockRules& rules) override;
  Error LiftBlock() override;
  Result<bool> BlockEngaged() override;

 private:
  bool resolvedRunning() const;
  bool resolvedStubInUse() const;
  void notify(const std::string& event, const std::string& message) const;
  Error restoreResolvedDomains();  // dns_mu_ held
  // Runs on the watcher's thread; takes no lock (dns_mu_ is held while it is stopped).
  void putResolvConfBack(const std::string& alias, const std::vector<std::string>& servers);
  Result<UnicastIPv4Info> awaitUsable(uint32_t if_index, IPAddr address);
  Result<IpInterfaceSnapshot> interfaceSnapshot(uint32_t if_index, std::string* rp_filter_path);

  const LinuxHostNetworkOptions options_;
  ResolvConf resolv_conf_;
  Resolvectl resolvectl_;
  ResolvedDomains resolved_domains_;  // over resolvectl_
  std::mutex dns_mu_;  // serialises setting and clearing the DNS servers
  std::unique_ptr<FileWatcher> resolv_conf_watcher_;  // guarded by dns_mu_; while ours is set
};

}  // namespace brisdal::hostnet
