// ResolvedDomains: systemd-resolved's search and routing domains taken off the other
// links while the tunnel is up, and put back afterwards.
//
// resolved sends a name to the link whose domain matches it best, and to every link that
// matches as well. The tunnel link's "~." matches every name, but a domain of the uplink
// ("corp.example", "~lan") matches its names better, so those would go to the uplink's
// DNS server in the clear. While the tunnel is up, every other link's domains move onto
// the tunnel link, search domains as search domains, and those links keep none.
//
// The other links' domains are backed up first, in the service's data directory, written
// durably (recoverylog/durable_file.h), so a crash leaves them for the next restore
// (startup recovery); a backup already there holds the originals and is kept. Restore
// sets each link that still exists back to its saved domains and then deletes the
// backup.
//
// Errors: the Resolvectl errors; "hostnet: back up resolved domains: %w", "hostnet: read
// %s: %w" with file-system causes.
//
// Thread-safety: no state beyond the path; the caller serialises setting and restoring.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "hostnet/linux/resolvectl.h"

namespace brisdal::hostnet {

// The backup's name, beside the resolv.conf backup in the service's data directory.
inline constexpr char kResolvedDomainsBackupName[] = "resolved-domains.backup";

class ResolvedDomains {
 public:
  ResolvedDomains(Resolvectl& resolvectl, std::string backup_path)
      : resolvectl_(resolvectl), backup_path_(std::move(backup_path)) {}

  // Takes every domain off the links other than tunnel_link; returns them all, to go on
  // the tunnel link.
  Result<std::vector<std::string>> TakeOver(const std::string& tunnel_link);
  // Gives the links in the backup their domains back (a link gone meanwhile is skipped).
  Error Restore();

 private:
  Error backUpOnce(const std::map<std::string, std::vector<std::string>>& domains);

  Resolvectl& resolvectl_;
  const std::string backup_path_;
};

}  // namespace brisdal::hostnet
