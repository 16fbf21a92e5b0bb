// WindowsHostNetwork: IPv6 on the adapters. Its state is the adapter's IPv6 protocol
// binding (component ms_tcpip6), read through Get-NetAdapterBinding; turning it off is the
// IPv6 block on the Windows Filtering Platform (wfp_filters.h), host-wide, as the Linux back
// end does it with a table of its own.
#include <optional>

#include "base/errorf.h"
#include "base/json.h"
#include "base/strings.h"
#include "hostnet/adapters.h"
#include "hostnet/windows/powershell.h"
#include "hostnet/windows/wfp_session.h"
#include "hostnet/windows/windows_host_network.h"

namespace brisdal::hostnet {
namespace {

// One record of Get-NetAdapterBinding | Select-Object Enabled,Name,ComponentID.
struct NetAdapterBindingJSON {
  std::optional<bool> Enabled;
  std::string Name;
  std::string ComponentID;

  template <class V>
  void JsonFields(V& v) {
    v("Enabled", Enabled);
    v("Name", Name);
    v("ComponentID", ComponentID);
  }
};

// A record that does not say whether IPv6 is bound ("null", {}) is not read as unbound:
// the IPv6 block would then skip an adapter that carries IPv6.
const Error kNoEnabled = Error::New("binding record without Enabled");

// The cmdlet writes one record as an object and several as a list: the first is taken.
Result<NetAdapterBindingJSON> parseBinding(const std::string& text) {
  Result<NetAdapterBindingJSON> one = json::Decode<NetAdapterBindingJSON>(text);
  if (one && one->Enabled) return one;
  Result<std::vector<NetAdapterBindingJSON>> many =
      json::Decode<std::vector<NetAdapterBindingJSON>>(text);
  if (many && !many->empty() && many->front().Enabled) return many->front();
  const Error first = one ? kNoEnabled : one.error();
  const Error second = !many ? many.error() : many->empty() ? Error() : kNoEnabled;
  return Fail(Errorf("winnet: parse binding JSON: %v / %v (%s)", first, second, text));
}

// The adapter with that index and an alias.
Result<AdapterInfo> adapterByIndex(HostNetwork& host, uint32_t if_index) {
  Result<std::vector<AdapterInfo>> adapters = host.ListAdapters();
  if (!adapters) return Fail(adapters.error());
  for (const AdapterInfo& a : *adapters) {
    if (a.InterfaceIndex == if_index && !a.FriendlyName.empty()) return a;
  }
  return Fail(ErrNoAdapterFriendlyName(if_index));
}

}  // namespace

Result<IPv6State> WindowsHostNetwork::CaptureIPv6State(uint32_t if_index) {
  if (if_index == 0) return IPv6State{};
  Result<AdapterInfo> adapter = adapterByIndex(*this, if_index);
  if (!adapter) return Fail(adapter.error());
  const std::string& alias = adapter->FriendlyName;
  const RunOutput out = RunPowerShell(
      options_.Runner, "Get-NetAdapterBinding -Name " + PowerShellAliasLiteral(alias) +
                           " -ComponentID ms_tcpip6 -ErrorAction Stop | Select-Object "
                           "Enabled,Name,ComponentID | ConvertTo-Json -Compress");
  if (out.Err) {
    return Fail(
        PowerShellError(Sprintf("winnet: Get-NetAdapterBinding ms_tcpip6 Name=%q", alias), out));
  }
  const std::string text(TrimSpace(out.Output));
  if (text.empty()) {
    return Fail(Errorf("winnet: empty Get-NetAdapterBinding output for ifIndex %d Name=%q",
                       if_index, alias));
  }
  Result<NetAdapterBindingJSON> binding = parseBinding(text);
  if (!binding) return Fail(binding.error());
  return IPv6State{.InterfaceIndex = if_index,
                   .InterfaceLUID = adapter->InterfaceLUID,
                   .InterfaceName = binding->Name.empty() ? alias : binding->Name,
                   .Enabled = *binding->Enabled,
                   .Captured = true};
}

// The block is host-wide: binding removes it whatever became of the adapter (a USB
// adapter unplugged during the session), and the ms_tcpip6 binding, the user's, is never
// written, so IPv6 that the user turned off meanwhile stays off.
Error WindowsHostNetwork::SetIPv6EnabledNamed(uint32_t if_index, const std::string& name,
                                              bool enabled) {
  if (enabled) return RemoveFilterSet(wfp_, wfp::kIPv6Set);
  const std::string alias(TrimSpace(name));
  if (alias.empty()) {
    if (if_index == 0) return Error();
    Result<std::string> found = AdapterFriendlyNameByIfIndex(*this, if_index);
    if (!found) return found.error();
  } else {
    Result<bool> exists = AdapterExistsByAlias(*this, alias);
    if (!exists) return exists.error();
    if (!*exists) return ErrNoAdapterForAlias(alias);
  }
  return ReplaceFilterSet(wfp_, wfp::IPv6BlockFilters());
}

}  // namespace brisdal::hostnet
