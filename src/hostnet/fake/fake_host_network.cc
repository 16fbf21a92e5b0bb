#include "hostnet/fake/fake_host_network.h"

#include <algorithm>

#include "base/errorf.h"
#include "base/strings.h"
#include "hostnet/alias.h"
#include "hostnet/adapters.h"

namespace brisdal::hostnet {
namespace {

constexpr uint16_t kFamilyIPv4 = 2;

// Classifies by text because a test supplies nothing else: "Element Not Found" wraps kNotFound,
// while "access denied" becomes a plain error.
Error faultError(const std::string& text) {
  const std::string lower = ToLowerASCII(text);
  const bool gone =
      lower.find("not found") != std::string::npos || lower.find("no such") != std::string::npos;
  return gone ? WrapError(text, {kNotFound}) : Error::New(text);
}

Error noInterface(uint32_t if_index, uint64_t luid) {
  return WrapError(Sprintf("hostnet: no interface ifIndex=%d luid=%d", if_index, luid),
                   {kNotFound});
}

// Tells a bad destination from a bad next hop by separate errors; the default Error means success.
// Add, delete and lookup share it, so they refuse the same routes.
Error checkRoute(const IPv4Route& route) {
  if (!route.Destination.Addr().Is4()) return kIPv4PrefixRequired;
  if (!route.NextHop.Is4()) return kIPv4NextHopRequired;
  return Error();
}

// Takes the identity from Info and not from the stored settings, as the state file keeps the
// settings without family, index or LUID.
IpInterfaceSnapshot snapshotOf(const FakeAdapter& a) {
  IpInterfaceSnapshot s = a.Interface;
  s.Family = kFamilyIPv4;
  s.InterfaceIndex = a.Info.InterfaceIndex;
  s.InterfaceLUID = a.Info.InterfaceLUID;
  return s;
}

bool usableSource(const UnicastIPv4Info& u) {
  return u.DadState == kDadPreferred && !u.SkipAsSource && u.ValidLifetime != 0;
}

}  // namespace

FakeHostNetwork::FakeHostNetwork(FakeHostState state) : state_(std::move(state)) {}

Result<std::unique_ptr<FakeHostNetwork>> FakeHostNetwork::OpenFile(const std::string& path) {
  Result<FakeHostState> state = LoadFakeHostState(path);
  if (!state) return Fail(state.error());
  auto host = std::make_unique<FakeHostNetwork>(std::move(*state));
  // Set before the host is handed out, so no other thread can see it change; commitLocked reads it
  // later to decide whether to save.
  host->file_ = path;
  return host;
}

FakeHostState FakeHostNetwork::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

Error FakeHostNetwork::SetState(FakeHostState state) {
  std::lock_guard lock(mu_);
  state_ = std::move(state);
  return commitLocked();
}

// Does not pass through enterLocked, so it is neither counted nor open to faults: it plays the
// system's part, not a caller's.
Error FakeHostNetwork::RemoveAdapter(const std::string& alias) {
  std::lock_guard lock(mu_);
  const FakeAdapter* a = adapterByAliasLocked(alias);
  if (a == nullptr) return Error();
  // Copied out because a points into state_.Adapters, and erasing from that vector below would
  // leave the pointer dangling.
  const uint64_t luid = a->Info.InterfaceLUID;
  std::erase_if(state_.Routes, [&](const FakeRoute& r) { return r.Route.InterfaceLUID == luid; });
  removeAddressesLocked(luid);
  std::erase_if(state_.Adapters,
                [&](const FakeAdapter& x) { return x.Info.InterfaceLUID == luid; });
  return commitLocked();
}

void FakeHostNetwork::InjectFault(FakeOp op, FakeFault fault) {
  std::lock_guard lock(mu_);
  // Replaces the whole entry, so a Skip count that was partly used up starts afresh.
  faults_[op] = std::move(fault);
}

int FakeHostNetwork::Calls(FakeOp op) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

std::vector<FakeOp> FakeHostNetwork::CallOrder() const {
  std::lock_guard lock(mu_);
  return call_order_;
}

Error FakeHostNetwork::enterLocked(FakeOp op) {
  ++calls_[op];
  call_order_.push_back(op);
  auto it = faults_.find(op);
  if (it == faults_.end()) return Error();
  FakeFault& fault = it->second;
  if (fault.Skip > 0) {
    --fault.Skip;
    return Error();
  }
  Error err = faultError(fault.Text);
  if (!fault.Always) faults_.erase(it);
  return err;
}

// Saves the complete state while the caller still holds mu_, so saves from this host follow the
// order of its changes. Without a file it does nothing and succeeds.
Error FakeHostNetwork::commitLocked() {
  if (!file_) return Error();
  return SaveFakeHostState(*file_, state_);
}

// The pointer leads into state_.Adapters: use it only under the lock and before adapters are added
// or removed. The alias is trimmed here, so callers may pass it untrimmed.
FakeAdapter* FakeHostNetwork::adapterByAliasLocked(std::string_view alias) {
  const std::string_view wanted = TrimSpace(alias);
  for (FakeAdapter& a : state_.Adapters) {
    if (SameAlias(a.Info.FriendlyName, wanted)) return &a;
  }
  return nullptr;
}

FakeAdapter* FakeHostNetwork::adapterByIndexLocked(uint32_t if_index) {
  for (FakeAdapter& a : state_.Adapters) {
    if (a.Info.InterfaceIndex == if_index) return &a;
  }
  return nullptr;
}

FakeAdapter* FakeHostNetwork::adapterByIdentityLocked(uint32_t if_index, uint64_t luid) {
  // A zero acts as a wildcard, so two zeros would match whichever adapter comes first; they are
  // refused instead. For example (7, 0) finds index 7 with any LUID, while (7, 42) needs both to
  // match.
  if (if_index == 0 && luid == 0) return nullptr;
  for (FakeAdapter& a : state_.Adapters) {
    if ((if_index == 0 || a.Info.InterfaceIndex == if_index) &&
        (luid == 0 || a.Info.InterfaceLUID == luid)) {
      return &a;
    }
  }
  return nullptr;
}

Result<std::vector<AdapterInfo>> FakeHostNetwork::ListAdapters() {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kListAdapters)) return Fail(err);
  std::vector<AdapterInfo> list;
  for (const FakeAdapter& a : state_.Adapters) list.push_back(a.Info);
  return list;
}

Result<IPv4RouteInfo> FakeHostNetwork::GetIPv4DefaultRoute() {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kGetIPv4DefaultRoute)) return Fail(err);
  Result<IPv4RouteInfo> best = bestRouteLocked(IPAddr::V4(1, 1, 1, 1));
  if (best) return best;
  const IPPrefix any(IPAddr::V4(0), 0);
  // When the lookup finds nothing, the table is searched for a literal default route. This pass
  // ignores lifetime, adapter state and interface metric, and compares route metrics alone, so it
  // can report a default route whose adapter is down. Source is left unset.
  const FakeRoute* found = nullptr;
  for (const FakeRoute& r : state_.Routes) {
    if (r.Route.Destination != any || !r.Route.NextHop.Is4()) continue;
    if (found == nullptr || r.Route.Metric < found->Route.Metric) found = &r;
  }
  // No default route at all is a successful answer in which Present is not set here, unlike
  // ResolveIPv4BestRoute, which fails.
  IPv4RouteInfo info;
  if (found != nullptr) {
    info.Present = true;
    info.NextHop = found->Route.NextHop;
    info.InterfaceIndex = found->Route.InterfaceIndex;
    info.InterfaceLUID = found->Route.InterfaceLUID;
    info.Metric = found->Route.Metric;
  }
  return info;
}

Result<IPv4RouteInfo> FakeHostNetwork::ResolveIPv4BestRoute(IPAddr destination) {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kResolveIPv4BestRoute)) return Fail(err);
  if (!destination.Is4()) return Fail(kIPv4DestinationRequired);
  return bestRouteLocked(destination);
}

Result<IPv4RouteInfo> FakeHostNetwork::bestRouteLocked(IPAddr destination) {
  const FakeRoute* best = nullptr;
  uint64_t best_cost = 0;
  for (const FakeRoute& r : state_.Routes) {
    if (r.ValidLifetime == 0 || !r.Route.Destination.Contains(destination)) continue;
    const FakeAdapter* a = adapterByIdentityLocked(r.Route.InterfaceIndex, r.Route.InterfaceLUID);
    if (a == nullptr || a->Info.OperStatus != kOperStatusUp) continue;
    // Widened before the addition so that large metrics do not wrap round and look cheap.
    const uint64_t cost = uint64_t{r.Route.Metric} + a->Interface.Metric;
    const int bits = r.Route.Destination.Bits();
    // Both comparisons are strict, so a later row that merely ties does not replace an earlier
    // one.
    if (best == nullptr || bits > best->Route.Destination.Bits() ||
        (bits == best->Route.Destination.Bits() && cost < best_cost)) {
      best = &r;
      best_cost = cost;
    }
  }
  if (best == nullptr) return Fail(Errorf("hostnet: no route to %s", destination));
  IPv4RouteInfo info;
  info.Present = true;
  info.NextHop = best->Route.NextHop;
  info.InterfaceIndex = best->Route.InterfaceIndex;
  info.InterfaceLUID = best->Route.InterfaceLUID;
  // The route's own metric is reported, not the sum used for the choice.
  info.Metric = best->Route.Metric;
  // Stays an unset address when the interface has no usable one; the route is still returned.
  info.Source = preferredSourceLocked(best->Route.InterfaceLUID);
  return info;
}

IPAddr FakeHostNetwork::preferredSourceLocked(uint64_t luid) const {
  for (const UnicastIPv4Info& u : state_.Addresses) {
    if (u.InterfaceLUID == luid && usableSource(u)) return u.Address;
  }
  return IPAddr();
}

Error FakeHostNetwork::AddRoute(const IPv4Route& route) {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kAddRoute)) return err;
  return addRouteLocked(route);
}

// Same effect as AddRoute but under its own FakeOp, so a test can make the first way fail and
// watch the caller succeed through this one. The delete pair is split likewise.
Error FakeHostNetwork::AddRouteFallback(const IPv4Route& route) {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kAddRouteFallback)) return err;
  return addRouteLocked(route);
}

Error FakeHostNetwork::addRouteLocked(const IPv4Route& route) {
  if (Error err = checkRoute(route)) return err;
  const FakeAdapter* a = adapterByIdentityLocked(route.InterfaceIndex, route.InterfaceLUID);
  if (a == nullptr) return noInterface(route.InterfaceIndex, route.InterfaceLUID);
  IPv4Route row = route;
  row.InterfaceIndex = a->Info.InterfaceIndex;
  row.InterfaceLUID = a->Info.InterfaceLUID;
  for (const FakeRoute& r : state_.Routes) {
    if (r.Route.Destination == row.Destination && r.Route.NextHop == row.NextHop &&
        r.Route.InterfaceLUID == row.InterfaceLUID) {
      return WrapError(Sprintf("hostnet: route %s via %s exists", row.Destination, row.NextHop),
                       {kRouteExists});
    }
  }
  state_.Routes.push_back(FakeRoute{row, kInfiniteLifetime});
  return commitLocked();
}

Error FakeHostNetwork::DeleteRoute(const IPv4Route& route) {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kDeleteRoute)) return err;
  return deleteRouteLocked(route);
}

Error FakeHostNetwork::DeleteRouteFallback(const IPv4Route& route) {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kDeleteRouteFallback)) return err;
  return deleteRouteLocked(route);
}

Error FakeHostNetwork::deleteRouteLocked(const IPv4Route& route) {
  if (Error err = checkRoute(route)) return err;
  // Removes the first match only. An index or LUID of 0 matches any adapter, so a route given
  // without either can hit a row on any interface. The metric is ignored, and an expired row can
  // be deleted although HasIPv4Route does not report it.
  auto it = std::find_if(state_.Routes.begin(), state_.Routes.end(), [&](const FakeRoute& r) {
    return r.Route.Destination == route.Destination && r.Route.NextHop == route.NextHop &&
           (route.InterfaceIndex == 0 || r.Route.InterfaceIndex == route.InterfaceIndex) &&
           (route.InterfaceLUID == 0 || r.Route.InterfaceLUID == route.InterfaceLUID);
  });
  if (it == state_.Routes.end()) {
    return WrapError(
        Sprintf("hostnet: route %s via %s not found", route.Destination, route.NextHop),
        {kNotFound});
  }
  state_.Routes.erase(it);
  return commitLocked();
}

Result<std::vector<IPv4Route>> FakeHostNetwork::ListIPv4Routes() {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kListIPv4Routes)) return Fail(err);
  std::vector<IPv4Route> routes;
  for (const FakeRoute& r : state_.Routes) {
    if (r.ValidLifetime != 0) routes.push_back(r.Route);
  }
  return routes;
}

Result<bool> FakeHostNetwork::HasIPv4Route(const IPv4Route& route) {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kHasIPv4Route)) return Fail(err);
  if (Error err = checkRoute(route)) return Fail(err);
  // Matches as deletion does, except that a row with lifetime 0 counts as absent.
  return std::any_of(state_.Routes.begin(), state_.Routes.end(), [&](const FakeRoute& r) {
    return r.Route.Destination == route.Destination && r.Route.NextHop == route.NextHop &&
           (route.InterfaceIndex == 0 || r.Route.InterfaceIndex == route.InterfaceIndex) &&
           (route.InterfaceLUID == 0 || r.Route.InterfaceLUID == route.InterfaceLUID) &&
           r.ValidLifetime != 0;
  });
}

Error FakeHostNetwork::ClearDNSServersOnAlias(const std::string& alias) {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kClearDNSServersOnAlias)) return err;
  // A blank alias is the caller's mistake and fails, whereas an alias that matches no adapter
  // succeeds here; SetDNSServersOnAlias reports both as errors.
  if (TrimSpace(alias).empty()) return kAliasRequired;
  FakeAdapter* a = adapterByAliasLocked(alias);
  if (a == nullptr) return Error();  // gone: nothing to clear
  a->DNS.clear();
  return commitLocked();
}

Error FakeHostNetwork::SetDNSServersOnAlias(const std::string& alias,
                                            const std::vector<std::string>& servers) {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kSetDNSServersOnAlias)) return err;
  if (TrimSpace(alias).empty()) return kAliasRequired;
  FakeAdapter* a = adapterByAliasLocked(alias);
  if (a == nullptr) return ErrNoAdapterForAlias(TrimSpace(alias));
  // The whole list is replaced and kept as given, with no check that the texts are addresses.
  a->DNS = servers;
  return commitLocked();
}

Result<std::vector<std::string>> FakeHostNetwork::DNSServersOnInterface(uint32_t if_index) {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kDNSServersOnInterface)) return Fail(err);
  if (if_index == 0) return Fail(kIfIndexRequired);
  const FakeAdapter* a = adapterByIndexLocked(if_index);
  if (a == nullptr) return Fail(ErrNoAdapterFriendlyName(if_index));
  return a->DNS;
}

Result<IPv6State> FakeHostNetwork::CaptureIPv6State(uint32_t if_index) {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kCaptureIPv6State)) return Fail(err);
  // Index 0 gives an empty state and no error, while DNSServersOnInterface rejects it; callers
  // have to test Captured.
  if (if_index == 0) return IPv6State{};
  const FakeAdapter* a = adapterByIndexLocked(if_index);
  if (a == nullptr || a->Info.FriendlyName.empty()) return Fail(ErrNoAdapterFriendlyName(if_index));
  return IPv6State{if_index, a->Info.InterfaceLUID, a->Info.FriendlyName, a->IPv6Enabled, true};
}

Error FakeHostNetwork::SetIPv6EnabledNamed(uint32_t if_index, const std::string& name,
                                           bool enabled) {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kSetIPv6EnabledNamed)) return err;
  const bool named = !TrimSpace(name).empty();
  if (if_index == 0 && !named) return Error();
  // A name takes precedence and the index is then ignored: for index 7 and name "Ethernet", the
  // adapter called Ethernet is changed even if its index is now 9. A name that is not found does
  // not fall back to the index.
  FakeAdapter* a = named ? adapterByAliasLocked(name) : adapterByIndexLocked(if_index);
  if (a == nullptr) {
    return named ? ErrNoAdapterForAlias(TrimSpace(name)) : ErrNoAdapterFriendlyName(if_index);
  }
  a->IPv6Enabled = enabled;
  return commitLocked();
}

Error FakeHostNetwork::SetTunnelAddress(const std::string& alias, IPPrefix prefix) {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kSetTunnelAddress)) return err;
  if (TrimSpace(alias).empty()) return kAliasRequired;
  if (!prefix.Addr().Is4()) return kIPv4PrefixRequired;
  const FakeAdapter* a = adapterByAliasLocked(alias);
  if (a == nullptr) return ErrNoAdapterForAlias(TrimSpace(alias));
  // Drops every address on the adapter, so the new one is the only one left. It comes after all
  // the checks, so a rejected call keeps the old addresses.
  removeAddressesLocked(a->Info.InterfaceLUID);
  state_.Addresses.push_back(UnicastIPv4Info{
      prefix.Addr(), static_cast<uint8_t>(prefix.Bits()), a->Info.InterfaceIndex,
      a->Info.InterfaceLUID, kDadPreferred, false, kInfiniteLifetime, kInfiniteLifetime});
  return commitLocked();
}

Error FakeHostNetwork::ResetTunnelAddress(const std::string& alias) {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kResetTunnelAddress)) return err;
  if (TrimSpace(alias).empty()) return kAliasRequired;
  const FakeAdapter* a = adapterByAliasLocked(alias);
  if (a == nullptr) return ErrNoAdapterForAlias(TrimSpace(alias));
  // Routes through the adapter stay; until it has a usable address again, lookups return them
  // without a source.
  removeAddressesLocked(a->Info.InterfaceLUID);
  return commitLocked();
}

// Does not save: callers finish their whole change and commit once, so the file does not show the
// step between removal and replacement.
void FakeHostNetwork::removeAddressesLocked(uint64_t luid) {
  std::erase_if(state_.Addresses,
                [&](const UnicastIPv4Info& u) { return u.InterfaceLUID == luid; });
}

Error FakeHostNetwork::SetInterfaceMTU(const std::string& alias, int mtu) {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kSetInterfaceMTU)) return err;
  if (TrimSpace(alias).empty()) return kAliasRequired;
  FakeAdapter* a = adapterByAliasLocked(alias);
  if (a == nullptr) return ErrNoAdapterForAlias(TrimSpace(alias));
  // Also keeps the cast below from turning a negative value into a huge one.
  if (mtu <= 0) return Errorf("hostnet: bad mtu %d", mtu);
  a->Interface.NlMtu = static_cast<uint32_t>(mtu);
  return commitLocked();
}

Result<std::optional<UnicastIPv4Info>> FakeHostNetwork::FindUnicastIPv4OnLUID(uint64_t luid,
                                                                              IPAddr address) {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kFindUnicastIPv4OnLUID)) return Fail(err);
  if (!address.Is4()) return Fail(kIPv4AddrRequired);
  for (const UnicastIPv4Info& u : state_.Addresses) {
    // The LUID is compared exactly; 0 is no wildcard here. An absent address is an empty optional,
    // not an error.
    if (u.InterfaceLUID == luid && u.Address == address) return u;
  }
  return std::optional<UnicastIPv4Info>();
}

Result<UnicastIPv4Info> FakeHostNetwork::EnsureTunnelUnicastIPv4(uint64_t luid, uint32_t if_index,
                                                                 IPAddr address,
                                                                 int prefix_length) {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kEnsureTunnelUnicastIPv4)) return Fail(err);
  if (Error err = CheckTunnelIPv4(address, prefix_length)) return Fail(err);
  const FakeAdapter* a = adapterByIdentityLocked(if_index, luid);
  if (a == nullptr) return Fail(noInterface(if_index, luid));
  auto it =
      std::find_if(state_.Addresses.begin(), state_.Addresses.end(), [&](const UnicastIPv4Info& u) {
        return u.InterfaceLUID == a->Info.InterfaceLUID && u.Address == address;
      });
  if (it == state_.Addresses.end()) {
    it = state_.Addresses.insert(
        state_.Addresses.end(),
        UnicastIPv4Info{address, 0, a->Info.InterfaceIndex, a->Info.InterfaceLUID});
  }
  it->PrefixLength = static_cast<uint8_t>(prefix_length);
  it->DadState = kDadPreferred;
  it->SkipAsSource = false;
  it->ValidLifetime = kInfiniteLifetime;
  it->PreferredLifetime = kInfiniteLifetime;
  const UnicastIPv4Info info = *it;
  if (Error err = commitLocked()) return Fail(err);
  return info;
}

Result<HardenResult> FakeHostNetwork::HardenTunnelIPv4Interface(uint64_t luid, uint32_t if_index) {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kHardenTunnelIPv4Interface)) return Fail(err);
  FakeAdapter* a = adapterByIdentityLocked(if_index, luid);
  if (a == nullptr) return Fail(noInterface(if_index, luid));
  HardenResult result;
  result.Before = snapshotOf(*a);
  // With both flags already off nothing is written or saved, and a non-zero SitePrefixLength stays
  // as it is; it is cleared only together with a flag change.
  if (a->Interface.WeakHostSend == 0 && a->Interface.WeakHostReceive == 0) {
    result.After = result.Before;
    result.SkippedSet = true;
    result.SkipReason = kSkipWeakHostAlreadyDisabled;
    return result;
  }
  a->Interface.SitePrefixLength = 0;
  a->Interface.WeakHostSend = 0;
  a->Interface.WeakHostReceive = 0;
  result.After = snapshotOf(*a);
  if (Error err = commitLocked()) return Fail(err);
  return result;
}

Error FakeHostNetwork::InstallTunnelGuard(const std::string& alias, IPAddr tunnel_address) {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kInstallTunnelGuard)) return err;
  if (TrimSpace(alias).empty()) return kAliasRequired;
  if (!tunnel_address.Is4()) return kIPv4AddrRequired;
  // Holds one guard, so a second install replaces the first. The alias is stored trimmed and need
  // not belong to an existing adapter.
  state_.TunnelGuard = FakeTunnelGuard{std::string(TrimSpace(alias)), tunnel_address.String()};
  return commitLocked();
}

Error FakeHostNetwork::RemoveTunnelGuard() {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kRemoveTunnelGuard)) return err;
  state_.TunnelGuard.reset();
  return commitLocked();
}

Error FakeHostNetwork::EngageBlock(const BlockRules& rules) {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kEngageBlock)) return err;
  FakeBlock block{.Alias = std::string(TrimSpace(rules.TunnelAlias)), .BypassHosts = {}};
  if (block.Alias.empty()) return kAliasRequired;
  for (const IPAddr& a : rules.BypassHosts) {
    if (!a.Is4()) return kIPv4AddrRequired;
    block.BypassHosts.push_back(a.String());
  }
  state_.Block = std::move(block);
  return commitLocked();
}

Error FakeHostNetwork::LiftBlock() {
  std::lock_guard lock(mu_);
  if (Error err = enterLocked(FakeOp::kLiftBlock)) return err;
  state_.Block.reset();
  return commitLocked();
}

Result<bool> FakeHostNetwork::BlockEngaged() {
  std::lock_guard lock(mu_);
  return state_.Block.has_value();
}

}  // namespace brisdal::hostnet
