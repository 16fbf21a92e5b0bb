// The addresses of the hosts an attempt must reach outside the tunnel (its nodes and the
// control plane). They are resolved once per attempt, before the block goes on, and the
// dial goes to exactly those addresses, so the block's bypass set and the dial agree.
// Under an engaged block (a reconnect, a connect after Error or after a restart) a name
// is not looked up at all: its query could not leave, and asking would only wait out the
// resolver's timeouts. The attempt then uses the name's last resolution that gave
// addresses; a name never resolved stays without addresses, and the dial says so.
#include "base/errorf.h"
#include "diag/log.h"
#include "engine/manager/manager.h"

namespace brisdal::engine {
namespace {

// A literal needs no lookup: an IPv4 one stands for itself, any other for nothing.
std::optional<std::vector<IPAddr>> literalAddresses(const std::string& host) {
  auto literal = IPAddr::Parse(host);
  if (!literal) return std::nullopt;
  if (literal->Is4()) return std::vector<IPAddr>{*literal};
  return std::vector<IPAddr>{};
}

}  // namespace

HostAddresses Manager::addressesFor(const std::vector<std::string>& hosts) {
  bool blocked = false;
  {
    MutexLock lock(mu_);
    blocked = block_engaged_;
  }
  HostAddresses out;
  for (const std::string& host : hosts) {
    if (auto literal = literalAddresses(host)) {
      out[host] = std::move(*literal);
      continue;
    }
    std::vector<IPAddr> fresh = blocked ? std::vector<IPAddr>{} : resolve_host_(host);
    std::vector<IPAddr>& addresses = out[host];
    {
      MutexLock lock(mu_);
      if (!fresh.empty()) resolved_hosts_[host] = fresh;
      auto known = resolved_hosts_.find(host);
      if (known != resolved_hosts_.end()) addresses = known->second;
    }
    const std::string why = Sprintf("%s (%s)", host, blocked ? "under the block" : "lookup failed");
    if (addresses.empty()) {
      diag::Warn("NETWORK", "bypass_host_unresolved", why);
    } else if (fresh.empty()) {
      diag::Info("NETWORK", "bypass_host_remembered", why);
    }
  }
  return out;
}

}  // namespace brisdal::engine
