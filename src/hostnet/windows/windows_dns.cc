// WindowsHostNetwork: an adapter's DNS servers, through the DnsClient cmdlets.
#include <string_view>

#include "base/errorf.h"
#include "base/json.h"
#include "base/strings.h"
#include "hostnet/adapters.h"
#include "hostnet/windows/powershell.h"
#include "hostnet/windows/windows_host_network.h"

namespace brisdal::hostnet {
namespace {

// After each change of an adapter's servers: Windows' resolver would otherwise answer
// from what it cached through the servers before (a name resolved outside the tunnel
// keeps its answer while connected, and the tunnel's answers linger after it).
constexpr char kFlushResolverCache[] = "; Clear-DnsClientCache -ErrorAction Stop";

// The servers as PowerShell literals separated by ","; each must be an IP address.
Result<std::string> serverList(const std::vector<std::string>& servers) {
  std::string list;
  for (const std::string& server : servers) {
    if (!IPAddr::Parse(server)) return Fail(Errorf("winnet: bad DNS server %q", server));
    if (!list.empty()) list += ',';
    list += PowerShellLiteral(server);
  }
  return list;
}

// ConvertTo-Json writes nothing or "null" for no servers, a string for one and a list for
// more; an address printed bare is taken as it stands.
Result<std::vector<std::string>> parseServers(std::string_view text) {
  if (text.empty() || text == "null") return std::vector<std::string>();
  Result<std::vector<std::string>> list = json::Decode<std::vector<std::string>>(text);
  if (list) return list;
  if (Result<std::string> one = json::Decode<std::string>(text)) {
    return std::vector<std::string>{*one};
  }
  if (text.front() != '[' && text.front() != '{') {
    const size_t begin = text.find_first_not_of('"');
    if (begin == std::string_view::npos) return std::vector<std::string>{""};
    return std::vector<std::string>{
        std::string(text.substr(begin, text.find_last_not_of('"') - begin + 1))};
  }
  return Fail(Errorf("winnet: parse DNS JSON: %v (%s)", list.error(), text));
}

}  // namespace

// An adapter that is gone took its servers with it: nothing to clear.
Error WindowsHostNetwork::ClearDNSServersOnAlias(const std::string& alias) {
  const std::string name(TrimSpace(alias));
  if (name.empty()) return kAliasRequired;
  Result<bool> exists = AdapterExistsByAlias(*this, name);
  if (!exists) return exists.error();
  if (!*exists) return Error();
  const RunOutput out =
      RunPowerShell(options_.Runner, "Set-DnsClientServerAddress -InterfaceAlias " +
                                         PowerShellAliasLiteral(name) +
                                         " -ResetServerAddresses -ErrorAction Stop" +
                                         kFlushResolverCache);
  if (!out.Err || OutputSays(out, {"objectnotfound", "cmdletizationquery_notfound"})) {
    return Error();
  }
  return PowerShellError(Sprintf("winnet: ResetServerAddresses Alias=%q", name), out);
}

Error WindowsHostNetwork::SetDNSServersOnAlias(const std::string& alias,
                                               const std::vector<std::string>& servers) {
  const std::string name(TrimSpace(alias));
  if (name.empty()) return kAliasRequired;
  if (servers.empty()) return ClearDNSServersOnAlias(name);
  Result<std::string> list = serverList(servers);
  if (!list) return list.error();
  const RunOutput out =
      RunPowerShell(options_.Runner, "Set-DnsClientServerAddress -InterfaceAlias " +
                                         PowerShellAliasLiteral(name) + " -ServerAddresses @(" +
                                         *list + ") -ErrorAction Stop" + kFlushResolverCache);
  if (!out.Err) return Error();
  return PowerShellError(Sprintf("winnet: Set-DnsClientServerAddress Alias=%q", name), out);
}

Result<std::vector<std::string>> WindowsHostNetwork::DNSServersOnInterface(uint32_t if_index) {
  if (if_index == 0) return Fail(kIfIndexRequired);
  const RunOutput out = RunPowerShell(
      options_.Runner, Sprintf("(Get-DnsClientServerAddress -InterfaceIndex %d -AddressFamily "
                               "IPv4 -ErrorAction Stop).ServerAddresses | ConvertTo-Json -Compress",
                               if_index));
  if (out.Err) return Fail(PowerShellError("winnet: Get-DnsClientServerAddress", out));
  return parseServers(TrimSpace(out.Output));
}

}  // namespace brisdal::hostnet
