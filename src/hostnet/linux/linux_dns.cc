// LinuxHostNetwork: the tunnel's DNS servers, where the C library will look for them: in
// resolv.conf, or in systemd-resolved when resolv.conf sends the C library to resolved's
// stub. A resolved that runs gets them on the tunnel link either way, for the programs
// that ask it directly.
#include "base/errorf.h"
#include "base/strings.h"
#include "hostnet/adapters.h"
#include "hostnet/linux/linux_host_network.h"
#include "hostnet/linux/links.h"
#include "recoverylog/durable_file.h"

namespace brisdal::hostnet {

bool LinuxHostNetwork::resolvedRunning() const { return ResolvedRunning(options_.ResolvedRuntimeDir); }

bool LinuxHostNetwork::resolvedStubInUse() const {
  return ResolvedStubInUse(options_.ResolvConfPath, options_.ResolvedRuntimeDir);
}

void LinuxHostNetwork::notify(const std::string& event, const std::string& message) const {
  if (options_.Notify) options_.Notify(event, message);
}

// The resolv.conf backup is restored whatever runs now and whether or not the adapter
// still exists: the file outlives both. The watcher stops first, so nothing puts the
// tunnel's servers back behind the restore.
Error LinuxHostNetwork::ClearDNSServersOnAlias(const std::string& alias) {
  const std::string name(TrimSpace(alias));
  if (name.empty()) return kAliasRequired;
  std::lock_guard lock(dns_mu_);
  resolv_conf_watcher_.reset();
  if (Error err = restoreResolvedDomains()) return err;
  Result<ResolvConf::Restored> restored = resolv_conf_.Restore();
  if (!restored) return restored.error();
  if (*restored == ResolvConf::Restored::kKeptNewer) {
    notify("dns_kept_newer", resolv_conf_.Path() + " was rewritten by another program since; "
                             "kept it rather than the copy from before the tunnel");
  }
  if (!resolvedRunning() || !LinkIndexByName(name)) return Error();
  return resolvectl_.RevertLink(name);
}

Error LinuxHostNetwork::SetDNSServersOnAlias(const std::string& alias,
                                             const std::vector<std::string>& servers) {
  const std::string name(TrimSpace(alias));
  if (name.empty()) return kAliasRequired;
  if (servers.empty()) return ClearDNSServersOnAlias(name);
  if (Result<uint32_t> index = LinkIndexByName(name); !index) return index.error();
  std::lock_guard lock(dns_mu_);
  if (resolvedRunning()) {
    Result<std::vector<std::string>> moved = resolved_domains_.TakeOver(name);
    if (!moved) return moved.error();
    if (Error err = resolvectl_.SetLink(name, servers, *moved)) return err;
  }
  if (resolvedStubInUse()) return Error();
  resolv_conf_watcher_.reset();
  if (Error err = resolv_conf_.Set(name, servers)) return err;
  Result<std::unique_ptr<FileWatcher>> watcher =
      FileWatcher::Start(resolv_conf_.Path(), options_.ResolvConfSettle,
                         [this, name, servers] { putResolvConfBack(name, servers); });
  if (!watcher) return watcher.error();
  resolv_conf_watcher_ = std::move(*watcher);
  return Error();
}

// Without resolved the links' settings are gone with it: the backup has nothing to go to.
Error LinuxHostNetwork::restoreResolvedDomains() {
  if (resolvedRunning()) return resolved_domains_.Restore();
  return recoverylog::RemoveFile(options_.ResolvedDomainsBackupPath);
}

// A file rewritten behind our back (a DHCP client renewing its lease) would send names
// to the physical network's servers: ours go back at once, and each time it is logged.
void LinuxHostNetwork::putResolvConfBack(const std::string& alias,
                                         const std::vector<std::string>& servers) {
  Result<bool> rewritten = resolv_conf_.PutBack(alias, servers);
  if (!rewritten) {
    notify("dns_put_back_failed", rewritten.error().Text());
  } else if (*rewritten) {
    notify("dns_put_back", resolv_conf_.Path() + " was rewritten by another program; the "
                           "tunnel's DNS servers are back and its file is kept for disconnect");
  }
}

Result<std::vector<std::string>> LinuxHostNetwork::DNSServersOnInterface(uint32_t if_index) {
  if (if_index == 0) return Fail(kIfIndexRequired);
  Result<std::string> name = LinkNameByIndex(if_index);
  if (!name) return Fail(name.error());
  // What the C library will use: the link's servers when it asks resolved's stub (the
  // "~." domain sends every name there), else the file's, and those only when the file is
  // ours.
  if (resolvedStubInUse()) return resolvectl_.LinkServers(*name);
  return resolv_conf_.ServersFor(*name);
}

}  // namespace brisdal::hostnet
