// systemd-resolved as the host's resolver: when it is in charge, the tunnel's DNS
// servers are set on the tunnel link through resolvectl instead of in resolv.conf. The
// link's settings die with the link, so nothing needs a backup.
//
// resolved is in charge when its runtime directory holds its socket
// "io.systemd.Resolve" (it runs) and resolv.conf resolves into that directory (the C
// library asks it).
//
// Errors: "hostnet: bad DNS server %q"; the runner's errors wrapped as
// "hostnet: resolvectl %s %s: %w" (command and link).
//
// Thread-safety: no state beyond the runner.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "hostnet/linux/command_runner.h"

namespace brisdal::hostnet {

inline constexpr char kResolvedRuntimeDir[] = "/run/systemd/resolve";

bool ResolvedInCharge(const std::string& resolv_conf_path, const std::string& runtime_dir);

class Resolvectl {
 public:
  explicit Resolvectl(CommandRunner runner) : runner_(std::move(runner)) {}

  // The link's DNS servers, in order, used for every name ("~." routing domain).
  Error SetLink(const std::string& link, const std::vector<std::string>& servers);
  // Drops the link's own DNS settings.
  Error RevertLink(const std::string& link);
  // The IPv4 DNS servers set on the link.
  Result<std::vector<std::string>> LinkServers(const std::string& link);

 private:
  Result<std::string> run(const std::string& command, const std::string& link,
                          const std::vector<std::string>& rest);

  CommandRunner runner_;
};

}  // namespace brisdal::hostnet
