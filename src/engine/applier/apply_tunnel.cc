// The tunnel steps of the apply: address, guard, MTU, IPv6 block, full-tunnel routes, DNS.
#include "base/errorf.h"
#include "diag/log.h"
#include "engine/applier/crash_checkpoint.h"
#include "engine/applier/network_applier.h"

namespace brisdal::engine {
namespace {

std::string boolText(bool b) { return b ? "true" : "false"; }

}  // namespace

// Errors (rollback of what was applied, unless noted):
//   "routes: tunnel plan incomplete", "routes: dns_servers required on tunnel" (nothing
//     changed yet)
//   tunnel address: a failed pending write unchanged (no rollback), "routes: set address:
//     %w", "routes: ensure tunnel unicast: %w", "routes: harden tunnel interface: %w",
//     "routes: persist tun_addr: ..."
//   tunnel guard: "routes: persist tunnel_guard pending: %w", "routes: tunnel guard: %w",
//     "routes: persist tunnel_guard: ..."
//   IPv6: "routes: persist ipv6 pending: %w", "routes: ipv6 block if %d: %w",
//     "routes: persist ipv6: ..."
//   "routes: tunnel ifIndex/LUID/gateway required before full-tunnel routes"
//   routes: "routes: persist default_vpn pending %s: %w", "routes: full-tunnel %s via
//     TUN: %v / %v", "routes: persist default_vpn %s: ..."
//   DNS: "routes: persist tun_dns pending: %w", "routes: set dns: %w", "routes: persist
//     tun_dns: ..."
//   the final journal write's error (no rollback)
// The journal phase stays "bypass" (or "capture") through the steps and becomes
// "tunnel" at the end.
//
// DNS comes last: the tunnel's servers are named only once the routes into the tunnel
// are in, so no query for them leaves on the uplink. The undo runs backwards, so a
// restore, a rollback and the replay of a journal after a crash all put the host's DNS
// back before they take the routes away; a crash between two steps leaves a journal
// whose every change is undone in that same order.
Error NetworkApplier::ApplyTunnel(Plan& plan) {
  MutexLock lock(mu_);
  if (plan.TunName.empty() || !plan.TunPrefix.IsValid()) {
    return Error::New("routes: tunnel plan incomplete");
  }
  if (plan.TunDNS.empty()) return Error::New("routes: dns_servers required on tunnel");
  if (Error err = applyTunnelAddressLocked(plan)) return err;
  if (Error err = applyTunnelGuardLocked(plan)) return err;
  if (plan.TunMTU > 0) {
    // The MTU belongs to the tunnel adapter and goes with it: not journaled, and a
    // failure leaves the MTU to the packet pumps' control.
    (void)host_.SetInterfaceMTU(plan.TunName, plan.TunMTU);
  }
  if (Error err = blockIPv6Locked(plan)) return err;
  if (!skip_default_vpn_) {
    if (plan.TunIfIndex == 0 || plan.TunLUID == 0 || !plan.TunGateway.IsValid()) {
      (void)rollbackLocked(&plan);
      return Error::New("routes: tunnel ifIndex/LUID/gateway required before full-tunnel routes");
    }
    for (const IPPrefix& half : {IPPrefix(IPAddr::V4(0), 1), IPPrefix(IPAddr::V4(128, 0, 0, 0), 1)}) {
      if (Error err = addFullTunnelRouteLocked(plan, half)) return err;
    }
  }
  if (Error err = applyTunnelDNSLocked(plan)) return err;
  return finishTunnelLocked(plan);
}

Error NetworkApplier::finishTunnelLocked(Plan& plan) {
  journal_.Phase = recoverylog::kPhaseTunnel;
  plan.DefaultViaTUN = true;
  plan.Gate.RoutesApplied = true;
  return persistLocked();
}

Error NetworkApplier::applyTunnelAddressLocked(Plan& plan) {
  const recoverylog::Mutation m{.ID = "tun-addr",
                                .Kind = recoverylog::kKindTunAddr,
                                .DestPrefix = plan.TunPrefix.String(),
                                .TunName = plan.TunName};
  // Run by journaledStepLocked, under the lock.
  return journaledStepLocked(plan, m, {"", "tun_addr", kCheckpointTunAddr}, [&]() REQUIRES(mu_) {
    if (Error err = host_.SetTunnelAddress(plan.TunName, plan.TunPrefix)) {
      return Errorf("routes: set address: %w", err);
    }
    // Without the adapter's identity there is nothing to address the settings to.
    if (plan.TunLUID != 0 && plan.TunIfIndex != 0) {
      if (Error err = hardenTunnelLocked(plan)) return err;
    }
    plan.Gate.AddressApplied = true;
    return Error();
  });
}

// Makes the tunnel address usable as a source and turns off weak-host send and receive,
// so the host neither answers for the tunnel address on other interfaces nor sends
// tunnel-addressed packets out of them.
Error NetworkApplier::hardenTunnelLocked(const Plan& plan) {
  Result<hostnet::UnicastIPv4Info> addr = host_.EnsureTunnelUnicastIPv4(
      plan.TunLUID, plan.TunIfIndex, plan.TunPrefix.Addr(), plan.TunPrefix.Bits());
  if (!addr) return Errorf("routes: ensure tunnel unicast: %w", addr.error());
  diag::InfoFields("NETWORK", "unicast_ok",
                   {{"addr", addr->Address.String()},
                    {"prefix", std::to_string(addr->PrefixLength)},
                    {"dad", hostnet::DadStateName(addr->DadState)},
                    {"skip_as_source", boolText(addr->SkipAsSource)},
                    {"ifIndex", std::to_string(plan.TunIfIndex)}});
  Result<hostnet::HardenResult> hardened =
      host_.HardenTunnelIPv4Interface(plan.TunLUID, plan.TunIfIndex);
  if (!hardened) return Errorf("routes: harden tunnel interface: %w", hardened.error());
  const hostnet::IpInterfaceSnapshot& before = hardened->Before;
  const hostnet::IpInterfaceSnapshot& after = hardened->After;
  diag::InfoFields("NETWORK", "iface_harden_before",
                   {{"family", std::to_string(before.Family)},
                    {"ifIndex", std::to_string(before.InterfaceIndex)},
                    {"luid", std::to_string(before.InterfaceLUID)},
                    {"site_prefix_length", std::to_string(before.SitePrefixLength)},
                    {"weak_host_send", std::to_string(before.WeakHostSend)},
                    {"weak_host_receive", std::to_string(before.WeakHostReceive)},
                    {"metric", std::to_string(before.Metric)},
                    {"nl_mtu", std::to_string(before.NlMtu)}});
  diag::InfoFields("NETWORK", "iface_hardened",
                   {{"weak_host_send", std::to_string(after.WeakHostSend)},
                    {"weak_host_receive", std::to_string(after.WeakHostReceive)},
                    {"site_prefix_length", std::to_string(after.SitePrefixLength)},
                    {"metric", std::to_string(after.Metric)},
                    {"nl_mtu", std::to_string(after.NlMtu)},
                    {"ifIndex", std::to_string(after.InterfaceIndex)},
                    {"skipped_set", boolText(hardened->SkippedSet)},
                    {"skip_reason", hardened->SkipReason}});
  return Error();
}

// Keeps the tunnel address unreachable from the physical networks and the host's other
// addresses unreachable from the tunnel. A journaled change of its own: its undo does
// not depend on the adapter, which a crash takes away while the guard stays.
Error NetworkApplier::applyTunnelGuardLocked(Plan& plan) {
  const recoverylog::Mutation m{.ID = "tunnel-guard",
                                .Kind = recoverylog::kKindTunnelGuard,
                                .DestPrefix = plan.TunPrefix.String(),
                                .TunName = plan.TunName};
  const StepNames names{"tunnel_guard pending", "tunnel_guard", kCheckpointTunnelGuard};
  return journaledStepLocked(plan, m, names, [&] {
    if (Error err = host_.InstallTunnelGuard(plan.TunName, plan.TunPrefix.Addr())) {
      return Errorf("routes: tunnel guard: %w", err);
    }
    return Error();
  });
}

Error NetworkApplier::applyTunnelDNSLocked(Plan& plan) {
  std::vector<std::string> servers;
  for (const IPAddr& server : plan.TunDNS) servers.push_back(server.String());
  const recoverylog::Mutation m{
      .ID = "tun-dns", .Kind = recoverylog::kKindTunDNS, .TunName = plan.TunName, .DNS = servers};
  return journaledStepLocked(plan, m, {"tun_dns pending", "tun_dns", kCheckpointTunDNS}, [&] {
    (void)host_.ClearDNSServersOnAlias(plan.TunName);  // the set below replaces them anyway
    if (Error err = host_.SetDNSServersOnAlias(plan.TunName, servers)) {
      return Errorf("routes: set dns: %w", err);
    }
    plan.Gate.DNSApplied = true;
    return Error();
  });
}

// Blocks IPv6 on every captured egress adapter, so no traffic leaves outside the IPv4
// tunnel. An adapter already without IPv6 is journaled too, with no change made.
Error NetworkApplier::blockIPv6Locked(Plan& plan) {
  std::vector<IPv6Capture> adapters = plan.CapturedIPv6;
  if (adapters.empty() && plan.CapturedIPv6IfIndex != 0 && plan.CapturedIPv6Phys) {
    adapters.push_back(IPv6Capture{plan.CapturedIPv6IfIndex, 0, "", *plan.CapturedIPv6Phys});
  }
  for (const IPv6Capture& a : adapters) {
    const recoverylog::Mutation m{.ID = Sprintf("ipv6-phys-%d", a.InterfaceIndex),
                                  .Kind = recoverylog::kKindIPv6Set,
                                  .IPv6IfIndex = a.InterfaceIndex,
                                  .IPv6IfLUID = a.InterfaceLUID,
                                  .IPv6IfName = a.InterfaceName,
                                  .IPv6WasEnabled = a.Enabled,
                                  .IPv6NowEnabled = false};
    Error err = journaledStepLocked(plan, m, {"ipv6 pending", "ipv6", kCheckpointIPv6}, [&] {
      if (!a.Enabled) return Error();
      if (Error e = host_.SetIPv6EnabledNamed(a.InterfaceIndex, a.InterfaceName, false)) {
        return Errorf("routes: ipv6 block if %d: %w", a.InterfaceIndex, e);
      }
      return Error();
    });
    if (err) return err;
  }
  return Error();
}

}  // namespace brisdal::engine
