// systemd-resolved beside or behind resolv.conf. The tunnel's DNS servers are set on the
// tunnel link with the "~." routing domain whenever resolved runs, so that programs that
// ask it directly use them; they replace resolv.conf's servers only when the C library
// asks resolved, that is when resolv.conf names nothing but resolved's stub listeners.
// resolv.conf may also be resolved's own list of the uplinks' servers (its
// "resolv.conf" rather than "stub-resolv.conf"); then the C library asks those servers
// directly, and the file is what must change. The link's settings die with the link, so
// nothing needs a backup.
//
// Errors: "hostnet: bad DNS server %q"; the runner's errors wrapped as
// "hostnet: resolvectl %s %s: %w" (command and link).
//
// Thread-safety: no state beyond the runner.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "hostnet/linux/command_runner.h"

namespace brisdal::hostnet {

inline constexpr char kResolvedRuntimeDir[] = "/run/systemd/resolve";

// resolved runs: its runtime directory holds its socket "io.systemd.Resolve".
bool ResolvedRunning(const std::string& runtime_dir);
// resolved runs and the C library asks it: resolv.conf (its links followed) names at
// least one server, and only resolved's stub listeners (127.0.0.53, 127.0.0.54).
bool ResolvedStubInUse(const std::string& resolv_conf_path, const std::string& runtime_dir);

class Resolvectl {
 public:
  explicit Resolvectl(CommandRunner runner) : runner_(std::move(runner)) {}

  // The link's DNS servers, in order, used for every name ("~." routing domain) and for
  // the extra domains as well (search and routing domains, as resolvectl writes them).
  Error SetLink(const std::string& link, const std::vector<std::string>& servers,
                const std::vector<std::string>& extra_domains = {});
  // Every link's domains, by link name ("Link 2 (eth0): corp.example ~lan"); links
  // without any are left out, and so are the global ones.
  Result<std::map<std::string, std::vector<std::string>>> LinkDomains();
  // Replaces the link's domains; an empty list leaves it none.
  Error SetLinkDomains(const std::string& link, const std::vector<std::string>& domains);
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
