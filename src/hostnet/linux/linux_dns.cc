// LinuxHostNetwork: the tunnel's DNS servers, in resolv.conf or through systemd-resolved.
#include "base/errorf.h"
#include "base/strings.h"
#include "hostnet/adapters.h"
#include "hostnet/linux/linux_host_network.h"
#include "hostnet/linux/links.h"

namespace brisdal::hostnet {

bool LinuxHostNetwork::resolvedInCharge() const {
  return ResolvedInCharge(options_.ResolvConfPath, options_.ResolvedRuntimeDir);
}

// The resolv.conf backup is restored whatever runs now and whether or not the adapter
// still exists: the file outlives both.
Error LinuxHostNetwork::ClearDNSServersOnAlias(const std::string& alias) {
  const std::string name(TrimSpace(alias));
  if (name.empty()) return kAliasRequired;
  if (Error err = resolv_conf_.Restore()) return err;
  if (!resolvedInCharge() || !LinkIndexByName(name)) return Error();
  return resolvectl_.RevertLink(name);
}

Error LinuxHostNetwork::SetDNSServersOnAlias(const std::string& alias,
                                             const std::vector<std::string>& servers) {
  const std::string name(TrimSpace(alias));
  if (name.empty()) return kAliasRequired;
  if (servers.empty()) return ClearDNSServersOnAlias(name);
  if (Result<uint32_t> index = LinkIndexByName(name); !index) return index.error();
  if (resolvedInCharge()) return resolvectl_.SetLink(name, servers);
  return resolv_conf_.Set(name, servers);
}

Result<std::vector<std::string>> LinuxHostNetwork::DNSServersOnInterface(uint32_t if_index) {
  if (if_index == 0) return Fail(kIfIndexRequired);
  Result<std::string> name = LinkNameByIndex(if_index);
  if (!name) return Fail(name.error());
  if (resolvedInCharge()) return resolvectl_.LinkServers(*name);
  return resolv_conf_.ServersFor(*name);
}

}  // namespace brisdal::hostnet
