// WindowsHostNetwork: settings of one interface — the tunnel address, MTU, weak host —
// and the guards.
#include <thread>

#include "base/errorf.h"
#include "base/strings.h"
#include "base/windows/win_error.h"
#include "hostnet/adapters.h"
#include "hostnet/alias.h"
#include "hostnet/windows/ip_helper.h"
#include "hostnet/windows/ip_interface.h"
#include "hostnet/windows/net_commands.h"
#include "hostnet/windows/unicast_addresses.h"
#include "hostnet/windows/wfp_session.h"
#include "hostnet/windows/windows_host_network.h"

namespace brisdal::hostnet {

namespace {

Error noInterface(uint32_t if_index, uint64_t luid, std::vector<Error> causes = {}) {
  causes.push_back(kNotFound);
  return WrapError(Sprintf("winnet: no interface ifIndex=%d luid=%d", if_index, luid),
                   std::move(causes));
}

Error stillOn(const char* flag, uint8_t value, const IpInterfaceSnapshot& after) {
  return Errorf("winnet: %s still %d after SetIpInterfaceEntry (want 0) ifIndex=%d luid=%d", flag,
                value, after.InterfaceIndex, after.InterfaceLUID);
}

bool usable(const UnicastIPv4Info& u) {
  return u.DadState == kDadPreferred && !u.SkipAsSource && u.ValidLifetime != 0 &&
         u.PreferredLifetime != 0;
}

}  // namespace

Error WindowsHostNetwork::SetTunnelAddress(const std::string& alias, IPPrefix prefix) {
  const std::string name(TrimSpace(alias));
  if (name.empty()) return kAliasRequired;
  if (!prefix.Addr().Is4()) return kIPv4PrefixRequired;
  return SetStaticAddressWithNetsh(options_.Runner, name, prefix);
}

Error WindowsHostNetwork::ResetTunnelAddress(const std::string& alias) {
  const std::string name(TrimSpace(alias));
  if (name.empty()) return kAliasRequired;
  return SetDhcpAddressWithNetsh(options_.Runner, name);
}

Error WindowsHostNetwork::SetInterfaceMTU(const std::string& alias, int mtu) {
  const std::string name(TrimSpace(alias));
  if (name.empty()) return kAliasRequired;
  if (mtu < 1) return Errorf("winnet: bad MTU %d", mtu);
  return SetMTUWithNetsh(options_.Runner, name, mtu);
}

Result<std::optional<UnicastIPv4Info>> WindowsHostNetwork::FindUnicastIPv4OnLUID(uint64_t luid,
                                                                                 IPAddr address) {
  if (!address.Is4()) return Fail(kIPv4AddrRequired);
  return FindUnicastIPv4(api_, luid, address);
}

// The addresses are looked up by LUID: an interface given by its index alone is
// converted.
Result<uint64_t> WindowsHostNetwork::luidOf(uint32_t if_index, uint64_t luid) const {
  if (luid != 0) return luid;
  if (if_index == 0) return Fail(noInterface(if_index, luid));
  NET_LUID found;
  if (const DWORD rc = api_.ConvertInterfaceIndexToLuid(if_index, &found); rc != NO_ERROR) {
    return Fail(noInterface(if_index, luid, {MakeWinError(rc)}));
  }
  return found.Value;
}

// An address found already is not created again, but forced preferred all the same.
Result<UnicastIPv4Info> WindowsHostNetwork::EnsureTunnelUnicastIPv4(uint64_t luid,
                                                                    uint32_t if_index,
                                                                    IPAddr address,
                                                                    int prefix_length) {
  if (Error err = CheckTunnelIPv4(address, prefix_length)) return Fail(err);
  Result<uint64_t> interface_luid = luidOf(if_index, luid);
  if (!interface_luid) return Fail(interface_luid.error());
  Result<std::optional<UnicastIPv4Info>> found = FindUnicastIPv4(api_, *interface_luid, address);
  if (!found) return Fail(found.error());
  if (!*found) {
    if (Error err = CreateUnicastIPv4(api_, *interface_luid, if_index, address, prefix_length)) {
      return Fail(err);
    }
  }
  if (Error err =
          ForceUnicastIPv4Preferred(api_, *interface_luid, if_index, address, prefix_length)) {
    return Fail(err);
  }
  return awaitUsable(*interface_luid, address);
}

// The first look happens at once; later ones every poll interval until the timeout.
Result<UnicastIPv4Info> WindowsHostNetwork::awaitUsable(uint64_t luid, IPAddr address) {
  const auto deadline = std::chrono::steady_clock::now() + options_.AddressSettleTimeout;
  for (;;) {
    Result<std::optional<UnicastIPv4Info>> found = FindUnicastIPv4(api_, luid, address);
    if (!found) return Fail(found.error());
    if (*found && usable(**found)) return **found;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (!*found) return Fail(Errorf("winnet: tunnel IPv4 %s missing on luid=%d", address, luid));
      const UnicastIPv4Info& u = **found;
      return Fail(Errorf(
          "winnet: tunnel IPv4 %s not ready dad=%s skipAsSource=%v valid=%d "
          "preferred=%d",
          address, DadStateName(u.DadState), u.SkipAsSource, u.ValidLifetime, u.PreferredLifetime));
    }
    std::this_thread::sleep_for(options_.AddressPollInterval);
  }
}

Result<HardenResult> WindowsHostNetwork::HardenTunnelIPv4Interface(uint64_t luid,
                                                                   uint32_t if_index) {
  if (luid == 0 && if_index == 0) return Fail(noInterface(if_index, luid));
  Result<MIB_IPINTERFACE_ROW> row = ReadIPv4Interface(api_, luid, if_index);
  if (!row) return Fail(Errorf("winnet: GetIpInterfaceEntry: %w", row.error()));
  HardenResult result;
  result.Before = SnapshotOf(*row);
  if (IsHardened(*row)) {
    result.After = result.Before;
    result.SkippedSet = true;
    result.SkipReason = kSkipWeakHostAlreadyDisabled;
    return result;
  }
  if (Error err = HardenInterface(api_, *row)) return Fail(err);
  Result<MIB_IPINTERFACE_ROW> again = ReadIPv4Interface(api_, luid, if_index);
  if (!again) return Fail(Errorf("winnet: GetIpInterfaceEntry after Set: %w", again.error()));
  result.After = SnapshotOf(*again);
  const IpInterfaceSnapshot& after = result.After;
  if (after.WeakHostSend != 0) return Fail(stillOn("WeakHostSend", after.WeakHostSend, after));
  if (after.WeakHostReceive != 0) {
    return Fail(stillOn("WeakHostReceive", after.WeakHostReceive, after));
  }
  return result;
}

// The tunnel adapter's LUID by its alias; nullopt when no adapter has it.
Result<std::optional<uint64_t>> WindowsHostNetwork::luidOfAlias(const std::string& alias) {
  Result<std::vector<AdapterInfo>> adapters = ListAdapters();
  if (!adapters) return Fail(adapters.error());
  for (const AdapterInfo& a : *adapters) {
    if (SameAlias(a.FriendlyName, alias)) return std::optional<uint64_t>(a.InterfaceLUID);
  }
  return std::optional<uint64_t>();
}

// The strong host model, with weak-host receive off on the tunnel (above), keeps the
// tunnel address to the tunnel; the guard's filters let the tunnel through the block and
// keep DNS to it.
Error WindowsHostNetwork::InstallTunnelGuard(const std::string& alias, IPAddr tunnel_address) {
  const std::string name(TrimSpace(alias));
  if (name.empty()) return kAliasRequired;
  if (!tunnel_address.Is4()) return kIPv4AddrRequired;
  Result<std::optional<uint64_t>> luid = luidOfAlias(name);
  if (!luid) return luid.error();
  if (!*luid) return ErrNoAdapterForAlias(name);
  return ReplaceFilterSet(wfp_, wfp::GuardFilters(**luid));
}

Error WindowsHostNetwork::RemoveTunnelGuard() { return RemoveFilterSet(wfp_, wfp::kGuardSet); }

// The tunnel adapter is permitted by its LUID, which a new adapter does not keep: while
// it does not exist, the block permits no adapter, and the guard permits the new one.
Error WindowsHostNetwork::EngageBlock(const BlockRules& rules) {
  std::optional<uint64_t> tunnel;
  if (!TrimSpace(rules.TunnelAlias).empty()) {
    Result<std::optional<uint64_t>> luid = luidOfAlias(std::string(TrimSpace(rules.TunnelAlias)));
    if (!luid) return luid.error();
    tunnel = *luid;
  }
  return ReplaceFilterSet(wfp_, wfp::BlockFilters(tunnel, rules.BypassHosts));
}

Error WindowsHostNetwork::LiftBlock() { return RemoveFilterSet(wfp_, wfp::kBlockSet); }

Result<bool> WindowsHostNetwork::BlockEngaged() { return FilterSetPresent(wfp_, wfp::kBlockSet); }

}  // namespace brisdal::hostnet
