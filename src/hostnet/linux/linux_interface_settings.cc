// LinuxHostNetwork: settings of one interface — IPv6, the tunnel address, MTU and the
// reverse-path filter.
#include <thread>

#include "base/errorf.h"
#include "base/strings.h"
#include "hostnet/adapters.h"
#include "hostnet/linux/nft_guard.h"
#include "hostnet/linux/addresses.h"
#include "hostnet/linux/linux_host_network.h"
#include "hostnet/linux/links.h"
#include "hostnet/linux/sysctl.h"
#include "base/path_error.h"

namespace brisdal::hostnet {
namespace {

constexpr uint16_t kFamilyIPv4 = 2;
// Serves both ways: interfaceSnapshot reports weak-host receive as off for exactly this value, and
// HardenTunnelIPv4Interface writes it, so a write that took effect reads back as 0.
constexpr int kRPFilterStrict = 1;

// Wraps kNotFound so that callers can test for it with Is, as for other missing interfaces. Both
// numbers are printed as the caller passed them.
Error noInterface(uint32_t if_index, uint64_t luid) {
  return WrapError(Sprintf("hostnet: no interface ifIndex=%d luid=%d", if_index, luid),
                   {kNotFound});
}

// An interface is named by its index, else by its LUID (the same number on Linux).
uint32_t interfaceOf(uint32_t if_index, uint64_t luid) {
  // The index wins when both are given, without a check that they agree. Index 0 with LUID 7 gives
  // 7; 0 with 0 gives 0, which the callers must refuse before they touch the kernel.
  return if_index != 0 ? if_index : static_cast<uint32_t>(luid);
}

// An address can be on the interface and still not serve as a source: duplicate address detection
// may be unfinished, or a lifetime may have run down to 0. awaitUsable polls until all four
// conditions hold at once.
bool usable(const UnicastIPv4Info& u) {
  return u.DadState == kDadPreferred && !u.SkipAsSource && u.ValidLifetime != 0 &&
         u.PreferredLifetime != 0;
}

// Deletes the IPv4 addresses on the interface except keep (when set); addresses that
// vanish meanwhile are fine.
Error deleteAddresses(uint32_t if_index, const UnicastIPv4Info* keep) {
  Result<std::vector<UnicastIPv4Info>> addresses = ListIPv4Addresses(if_index);
  if (!addresses) return addresses.error();
  for (const UnicastIPv4Info& a : *addresses) {
    if (keep != nullptr && a.Address == keep->Address && a.PrefixLength == keep->PrefixLength) {
      continue;
    }
    Error err = DeleteIPv4Address(if_index, a.Address, a.PrefixLength);
    // The list was read before the first delete, and deleting a primary address can take later
    // entries of the list with it. Their own delete then finds nothing, which is the result
    // wanted.
    if (err && !Is(err, kNotFound)) return err;
  }
  return Error();
}

}  // namespace

Result<IPv6State> LinuxHostNetwork::CaptureIPv6State(uint32_t if_index) {
  // Index 0 is not an error here: the caller gets a default state that names no interface.
  if (if_index == 0) return IPv6State{};
  Result<std::string> name = LinkNameByIndex(if_index);
  if (!name) return Fail(name.error());
  Result<std::string> setting = IPv6DisableSetting(*name);
  if (!setting) return Fail(setting.error());
  Result<int> disabled = ReadIntSetting(*setting);
  // Without IPv6 settings the kernel has no IPv6 on the interface: unbound.
  if (!disabled && !IsNotExist(disabled.error())) return Fail(disabled.error());
  // The fourth value is true only when the setting was read and is 0. A missing setting or a
  // nonzero one gives false. The index is given twice because it is also the LUID.
  return IPv6State{if_index, if_index, *name, disabled && *disabled == 0, true};
}

// The block is host-wide: binding removes it whatever became of the interface (a USB
// adapter unplugged during the session), and disable_ipv6 is never written, so IPv6 that
// the user or a network manager turned off meanwhile stays off.
Error LinuxHostNetwork::SetIPv6EnabledNamed(uint32_t if_index, const std::string& name,
                                            bool enabled) {
  if (enabled) return RemoveGuardTable(kIPv6BlockTable);
  std::string target(TrimSpace(name));
  if (target.empty()) {
    if (if_index == 0) return Error();
    Result<std::string> found = LinkNameByIndex(if_index);
    if (!found) return found.error();
  } else if (Result<uint32_t> index = LinkIndexByName(target); !index) {
    return index.error();
  }
  return InstallIPv6BlockTable();
}

Error LinuxHostNetwork::InstallTunnelGuard(const std::string& alias, IPAddr tunnel_address) {
  const std::string name(TrimSpace(alias));
  if (name.empty()) return kAliasRequired;
  return InstallTunnelGuardTable(name, tunnel_address);
}

// No alias is needed: the table goes by a fixed name, so no adapter is looked up first.
Error LinuxHostNetwork::RemoveTunnelGuard() { return RemoveGuardTable(kTunnelGuardTable); }

Error LinuxHostNetwork::EngageBlock(const BlockRules& rules) {
  const std::string name(TrimSpace(rules.TunnelAlias));
  if (name.empty()) return kAliasRequired;
  return InstallBlockTable(name, rules.BypassHosts);
}

Error LinuxHostNetwork::LiftBlock() { return RemoveGuardTable(kBlockTable); }

Result<bool> LinuxHostNetwork::BlockEngaged() { return GuardTableInstalled(kBlockTable); }

// Other IPv4 addresses go first: deleting a primary address also deletes the secondary
// ones of its subnet, which the new address could be.
Error LinuxHostNetwork::SetTunnelAddress(const std::string& alias, IPPrefix prefix) {
  const std::string name(TrimSpace(alias));
  if (name.empty()) return kAliasRequired;
  if (!prefix.Addr().Is4()) return kIPv4PrefixRequired;
  Result<uint32_t> index = LinkIndexByName(name);
  if (!index) return index.error();
  // Only the two fields that deleteAddresses compares are filled in; the others play no part.
  const UnicastIPv4Info keep{.Address = prefix.Addr(),
                             .PrefixLength = static_cast<uint8_t>(prefix.Bits())};
  if (Error err = deleteAddresses(*index, &keep)) return err;
  // Reached only once the other addresses are gone. If this fails, they are not put back, and the
  // interface may be left without an IPv4 address.
  return ReplaceIPv4Address(*index, prefix.Addr(), prefix.Bits());
}

Error LinuxHostNetwork::ResetTunnelAddress(const std::string& alias) {
  const std::string name(TrimSpace(alias));
  if (name.empty()) return kAliasRequired;
  Result<uint32_t> index = LinkIndexByName(name);
  if (!index) return index.error();
  // With nothing to keep, every IPv4 address listed on the interface is deleted, whoever added it.
  return deleteAddresses(*index, nullptr);
}

Error LinuxHostNetwork::SetInterfaceMTU(const std::string& alias, int mtu) {
  const std::string name(TrimSpace(alias));
  if (name.empty()) return kAliasRequired;
  return SetLinkMTU(name, mtu);
}

// An absent address is an empty optional, not an error; awaitUsable relies on that to keep
// polling. The prefix length is not compared, so the address is found under whatever prefix it
// has.
Result<std::optional<UnicastIPv4Info>> LinuxHostNetwork::FindUnicastIPv4OnLUID(uint64_t luid,
                                                                               IPAddr address) {
  if (!address.Is4()) return Fail(kIPv4AddrRequired);
  Result<std::vector<UnicastIPv4Info>> addresses =
      ListIPv4Addresses(static_cast<uint32_t>(luid));
  if (!addresses) return Fail(addresses.error());
  for (const UnicastIPv4Info& a : *addresses) {
    if (a.Address == address) return a;
  }
  return std::optional<UnicastIPv4Info>();
}

// One replace both creates a missing address and forces an existing one preferred
// with infinite lifetimes.
Result<UnicastIPv4Info> LinuxHostNetwork::EnsureTunnelUnicastIPv4(uint64_t luid,
                                                                  uint32_t if_index,
                                                                  IPAddr address,
                                                                  int prefix_length) {
  if (Error err = CheckTunnelIPv4(address, prefix_length)) return Fail(err);
  const uint32_t index = interfaceOf(if_index, luid);
  if (index == 0) return Fail(noInterface(if_index, luid));
  if (Error err = ReplaceIPv4Address(index, address, prefix_length)) return Fail(err);
  return awaitUsable(index, address);
}

// The first look happens at once; later ones every poll interval until the timeout.
Result<UnicastIPv4Info> LinuxHostNetwork::awaitUsable(uint32_t if_index, IPAddr address) {
  const auto deadline = std::chrono::steady_clock::now() + options_.AddressSettleTimeout;
  for (;;) {
    Result<std::optional<UnicastIPv4Info>> found = FindUnicastIPv4OnLUID(if_index, address);
    if (!found) return Fail(found.error());
    if (*found && usable(**found)) return **found;
    // The deadline is checked after the look, so even a zero timeout gets one. With the defaults
    // of 5000 ms and 50 ms that makes about a hundred looks at most. The steady clock keeps
    // changes of the wall clock out of the wait.
    if (std::chrono::steady_clock::now() >= deadline) {
      // Two failures are told apart: the address never showed up or went away again, or it is
      // there but not usable, in which case its last seen state goes into the text.
      if (!*found) return Fail(Errorf("winnet: tunnel IPv4 %s missing on luid=%d", address, if_index));
      const UnicastIPv4Info& u = **found;
      return Fail(Errorf("winnet: tunnel IPv4 %s not ready dad=%s skipAsSource=%v valid=%d "
                         "preferred=%d",
                         address, DadStateName(u.DadState), u.SkipAsSource, u.ValidLifetime,
                         u.PreferredLifetime));
    }
    std::this_thread::sleep_for(options_.AddressPollInterval);
  }
}

// Takes name and MTU from one link answer, then reads the filter setting by that name. The path is
// handed back only on success, so that the caller writes the very setting that was read.
Result<IpInterfaceSnapshot> LinuxHostNetwork::interfaceSnapshot(uint32_t if_index,
                                                                std::string* rp_filter_path) {
  Result<Link> link = LinkByIndex(if_index);
  if (!link) return Fail(link.error());
  Result<std::string> setting = RPFilterSetting(link->Info.FriendlyName);
  if (!setting) return Fail(setting.error());
  Result<int> rp_filter = ReadIntSetting(*setting);
  if (!rp_filter) return Fail(Errorf("hostnet: read %s: %w", *setting, rp_filter.error()));
  *rp_filter_path = *setting;
  IpInterfaceSnapshot s;
  s.Family = kFamilyIPv4;
  s.InterfaceIndex = if_index;
  s.InterfaceLUID = if_index;
  // The sense is inverted: setting 1 gives 0 (off), while 0 and 2 both give 1, since neither is
  // strict.
  s.WeakHostReceive = *rp_filter == kRPFilterStrict ? 0 : 1;
  s.NlMtu = link->MTU;
  return s;
}

// Snapshot, write, snapshot again: success rests on what the kernel reports afterwards, not on the
// write alone. From setting 2, Before shows 1, strict is written, and After must show 0.
Result<HardenResult> LinuxHostNetwork::HardenTunnelIPv4Interface(uint64_t luid,
                                                                uint32_t if_index) {
  const uint32_t index = interfaceOf(if_index, luid);
  if (index == 0) return Fail(noInterface(if_index, luid));
  HardenResult result;
  std::string setting;
  Result<IpInterfaceSnapshot> before = interfaceSnapshot(index, &setting);
  if (!before) return Fail(before.error());
  result.Before = *before;
  // An interface that is already strict is not written to; After is then a copy of Before, and the
  // skip reason tells the caller why.
  if (before->WeakHostSend == 0 && before->WeakHostReceive == 0) {
    result.After = result.Before;
    result.SkippedSet = true;
    result.SkipReason = kSkipWeakHostAlreadyDisabled;
    return result;
  }
  if (Error err = WriteIntSetting(setting, kRPFilterStrict)) {
    return Fail(Errorf("hostnet: set %s: %w", setting, err));
  }
  Result<IpInterfaceSnapshot> after = interfaceSnapshot(index, &setting);
  if (!after) return Fail(after.error());
  result.After = *after;
  if (after->WeakHostReceive != 0) {
    return Fail(Errorf("winnet: WeakHostReceive still %d after SetIpInterfaceEntry (want 0) "
                       "ifIndex=%d luid=%d",
                       after->WeakHostReceive, index, index));
  }
  return result;
}

}  // namespace brisdal::hostnet
