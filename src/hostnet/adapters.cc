#include "hostnet/adapters.h"

#include "base/errorf.h"
#include "base/strings.h"
#include "hostnet/alias.h"

namespace brisdal::hostnet {

Error ErrNoAdapterFriendlyName(uint32_t if_index) {
  return WrapError(Sprintf("winnet: no adapter FriendlyName for ifIndex %d", if_index),
                   {kNotFound});
}

Error ErrNoAdapterForAlias(std::string_view alias) {
  return WrapError(Sprintf("winnet: no adapter for Alias=%q", alias), {kNotFound});
}

Result<std::string> AdapterFriendlyNameByIfIndex(HostNetwork& host, uint32_t if_index) {
  if (if_index == 0) return Fail(kIfIndexRequired);
  Result<std::vector<AdapterInfo>> adapters = host.ListAdapters();
  if (!adapters) return Fail(adapters.error());
  for (const AdapterInfo& a : *adapters) {
    // An entry with the right index but no name is passed over, and the scan goes on.
    if (a.InterfaceIndex == if_index && !a.FriendlyName.empty()) return a.FriendlyName;
  }
  return Fail(ErrNoAdapterFriendlyName(if_index));
}

Result<AdapterInfo> AdapterByLUID(HostNetwork& host, uint64_t luid) {
  Result<std::vector<AdapterInfo>> adapters = host.ListAdapters();
  if (!adapters) return Fail(adapters.error());
  for (const AdapterInfo& a : *adapters) {
    if (a.InterfaceLUID == luid) return a;
  }
  return Fail(WrapError(Sprintf("winnet: no adapter for luid=%d", luid), {kNotFound}));
}

// Absence is a plain false, not an error; undoTunnelAddress relies on this to treat a vanished
// adapter as already undone.
Result<bool> AdapterExistsByAlias(HostNetwork& host, const std::string& alias) {
  if (TrimSpace(alias).empty()) return Fail(kAliasRequired);
  Result<std::vector<AdapterInfo>> adapters = host.ListAdapters();
  if (!adapters) return Fail(adapters.error());
  for (const AdapterInfo& a : *adapters) {
    if (SameAlias(a.FriendlyName, alias)) return true;
  }
  return false;
}

Result<uint32_t> InterfaceIndexByAlias(HostNetwork& host, const std::string& alias) {
  const std::string_view wanted = TrimSpace(alias);
  if (wanted.empty()) return Fail(kAliasRequired);
  Result<std::vector<AdapterInfo>> adapters = host.ListAdapters();
  if (!adapters) return Fail(adapters.error());
  for (const AdapterInfo& a : *adapters) {
    // The index is returned as listed, even 0, which VerifyTunnel treats as missing.
    if (SameAlias(a.FriendlyName, wanted)) return a.InterfaceIndex;
  }
  return Fail(ErrNoAdapterForAlias(wanted));
}

}  // namespace brisdal::hostnet
