// WindowsHostNetwork: the IPv6 protocol binding (component ms_tcpip6) of an adapter,
// through the NetAdapter cmdlets.
#include <optional>

#include "base/errorf.h"
#include "base/json.h"
#include "base/strings.h"
#include "hostnet/adapters.h"
#include "hostnet/windows/powershell.h"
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

// Binds or unbinds IPv6 on the adapter with that alias; an adapter the cmdlet does not
// find gives an error wrapping kNotFound.
Error setIPv6Binding(const CommandRunner& run, const std::string& alias, bool enabled) {
  const std::string name(TrimSpace(alias));
  if (name.empty()) return Error::New("winnet: adapter name required for IPv6 binding");
  const std::string cmdlet = enabled ? "Enable-NetAdapterBinding" : "Disable-NetAdapterBinding";
  const RunOutput out = RunPowerShell(run, cmdlet + " -Name " + PowerShellAliasLiteral(name) +
                                               " -ComponentID ms_tcpip6 -ErrorAction Stop");
  if (!out.Err) return Error();
  const Error err = PowerShellError(Sprintf("winnet: %s ms_tcpip6 Name=%q", cmdlet, name), out);
  return OutputSays(out, {"objectnotfound", "not found"}) ? GoneError(err) : err;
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

Error WindowsHostNetwork::SetIPv6EnabledNamed(uint32_t if_index, const std::string& name,
                                              bool enabled) {
  if (!TrimSpace(name).empty()) return setIPv6Binding(options_.Runner, name, enabled);
  if (if_index == 0) return Error();
  Result<std::string> alias = AdapterFriendlyNameByIfIndex(*this, if_index);
  if (!alias) return alias.error();
  return setIPv6Binding(options_.Runner, *alias, enabled);
}

}  // namespace brisdal::hostnet
