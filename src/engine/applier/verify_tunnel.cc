// Tunnel verification: reads the host back after the apply.
#include <algorithm>

#include "base/errorf.h"
#include "diag/log.h"
#include "engine/applier/network_applier.h"
#include "hostnet/adapters.h"

namespace brisdal::engine {
namespace {

// An address the host would send to through the tunnel (TEST-NET-1, never routed
// anywhere else).
const IPAddr kProbeDestination = IPAddr::V4(192, 0, 2, 1);

Error verifyAddressUsable(hostnet::HostNetwork& host, const Plan& plan, IPAddr tun_ip) {
  Result<std::optional<hostnet::UnicastIPv4Info>> found =
      host.FindUnicastIPv4OnLUID(plan.TunLUID, tun_ip);
  if (!found) return Errorf("routes: verify: lookup unicast: %w", found.error());
  if (!*found) {
    return Errorf("routes: verify: VPN IP %s missing on Wintun luid=%d", tun_ip, plan.TunLUID);
  }
  const hostnet::UnicastIPv4Info& u = **found;
  const std::string dad = hostnet::DadStateName(u.DadState);
  if (u.DadState != hostnet::kDadPreferred) {
    return Errorf("routes: verify: VPN IP %s DadState=%s want Preferred", tun_ip, dad);
  }
  if (u.SkipAsSource) return Errorf("routes: verify: VPN IP %s has SkipAsSource=true", tun_ip);
  if (u.ValidLifetime == 0 || u.PreferredLifetime == 0) {
    return Errorf("routes: verify: VPN IP %s lifetime valid=%d preferred=%d", tun_ip,
                  u.ValidLifetime, u.PreferredLifetime);
  }
  diag::InfoFields("NETWORK", "verify_unicast",
                   {{"skip_as_source", "false"},
                    {"addr", tun_ip.String()},
                    {"dad", dad},
                    {"prefix", std::to_string(u.PrefixLength)}});
  return Error();
}

// Outside traffic must leave through the tunnel and from the tunnel address.
Error verifyBestRoute(hostnet::HostNetwork& host, const Plan& plan, uint32_t if_index,
                      IPAddr tun_ip) {
  Result<hostnet::IPv4RouteInfo> best = host.ResolveIPv4BestRoute(kProbeDestination);
  if (!best) return Errorf("routes: verify: GetBestRoute2: %w", best.error());
  if (best->InterfaceLUID != plan.TunLUID || best->InterfaceIndex != if_index) {
    return Errorf("routes: verify: BestRoute if LUID/Index %d/%d want tunnel %d/%d",
                  best->InterfaceLUID, best->InterfaceIndex, plan.TunLUID, if_index);
  }
  const IPAddr source = best->Source.Unmap();
  if (!source.IsValid() || source != tun_ip) {
    return Errorf("routes: verify: BestSource=%v want VPN IP %s (Windows source selection broken)",
                  source, tun_ip);
  }
  diag::InfoFields("NETWORK", "verify_best_source",
                   {{"dest", kProbeDestination.String()},
                    {"best_source", source.String()},
                    {"ifIndex", std::to_string(best->InterfaceIndex)},
                    {"expected_src", tun_ip.String()}});
  return Error();
}

Error verifyFullTunnelRoutes(hostnet::HostNetwork& host, const Plan& plan, uint32_t if_index) {
  if (!plan.Gate.RoutesApplied || !plan.DefaultViaTUN) {
    return Error::New("routes: verify: full-tunnel routes not applied");
  }
  for (const IPPrefix& half : {IPPrefix(IPAddr::V4(0), 1), IPPrefix(IPAddr::V4(128, 0, 0, 0), 1)}) {
    Result<bool> present = host.HasIPv4Route({half, IPAddr::V4(0), if_index, plan.TunLUID, 0});
    if (!present) return Errorf("routes: verify: lookup %s: %w", half, present.error());
    if (!*present) {
      return Errorf("routes: verify: missing full-tunnel route %s on-link if=%d luid=%d", half,
                    if_index, plan.TunLUID);
    }
    diag::InfoFields("ROUTE", "verify_ok",
                     {{"prefix", half.String()}, {"ifIndex", std::to_string(if_index)}});
  }
  return Error();
}

// Every tunnel DNS server must be reached through the tunnel: a more specific route
// (a LAN's, a bypass host's) would send its queries past it in the clear.
Error verifyDNSRoutes(hostnet::HostNetwork& host, const Plan& plan, uint32_t if_index) {
  for (const IPAddr& server : plan.TunDNS) {
    Result<hostnet::IPv4RouteInfo> best = host.ResolveIPv4BestRoute(server);
    if (!best) return Errorf("routes: verify: route to DNS %s: %w", server, best.error());
    if (!best->Present || best->InterfaceIndex != if_index) {
      return Errorf("routes: verify: DNS %s routes via ifIndex %d, not the tunnel %d", server,
                    best->InterfaceIndex, if_index);
    }
  }
  return Error();
}

// Only the first tunnel DNS server is compared.
Error verifyDNS(hostnet::HostNetwork& host, const Plan& plan, uint32_t if_index) {
  if (plan.TunDNS.empty() || !plan.Gate.DNSApplied) {
    return Error::New("routes: verify: DNS not applied to tunnel");
  }
  Result<std::vector<std::string>> have = host.DNSServersOnInterface(if_index);
  if (!have) return Errorf("routes: verify: read DNS: %w", have.error());
  const std::string want = plan.TunDNS.front().String();
  if (std::find(have->begin(), have->end(), want) != have->end()) return Error();
  return Errorf("routes: verify: DNS %s not on adapter %q (have %v)", want, plan.TunName, *have);
}

}  // namespace

// The checks run in order and the first failure is returned. AdapterOpen is set once
// the adapter is found under the expected index, even when a later check fails; with
// SkipDefaultVPN, RoutesApplied is set instead of checking routes. Nothing else changes.
Error NetworkApplier::VerifyTunnel(Plan& plan) {
  if (plan.TunName.empty()) return Error::New("routes: verify: empty tunnel plan");
  Result<uint32_t> found = hostnet::InterfaceIndexByAlias(host_, plan.TunName);
  if (!found) {
    return Errorf("routes: verify: Wintun adapter %q missing: %w", plan.TunName, found.error());
  }
  if (*found == 0) {
    return Error::New(Sprintf("routes: verify: Wintun adapter %q missing: ", plan.TunName));
  }
  const uint32_t if_index = *found;
  if (plan.TunIfIndex != 0 && plan.TunIfIndex != if_index) {
    return Errorf("routes: verify: adapter ifIndex changed %d→%d", plan.TunIfIndex, if_index);
  }
  plan.Gate.AdapterOpen = true;
  if (!plan.Gate.AddressApplied || !plan.TunPrefix.IsValid()) {
    return Error::New("routes: verify: tunnel address not applied");
  }
  const IPAddr tun_ip = plan.TunPrefix.Addr().Unmap();
  if (plan.TunLUID != 0) {
    if (Error err = verifyAddressUsable(host_, plan, tun_ip)) return err;
  }
  if (skip_default_vpn_) {
    plan.Gate.RoutesApplied = true;
  } else {
    if (Error err = verifyBestRoute(host_, plan, if_index, tun_ip)) return err;
    if (Error err = verifyFullTunnelRoutes(host_, plan, if_index)) return err;
    if (Error err = verifyDNSRoutes(host_, plan, if_index)) return err;
  }
  return verifyDNS(host_, plan, if_index);
}

}  // namespace brisdal::engine
