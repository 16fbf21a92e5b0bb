// ResolvConf: the host resolver's configuration file (/etc/resolv.conf) pointed at the
// tunnel's DNS servers, with a backup of the original that survives a crash.
//
// Set backs the file up first, unless a backup exists already (then it holds the
// original, from the first Set or from a process that died), and then replaces the file
// with one that names only the tunnel's servers and, in its first line, the adapter they
// belong to. The backup keeps what the file was: a regular file's content and mode, or a
// symbolic link's target (resolv.conf is often a link that another program manages and
// keeps managing once the link is back). A missing file is backed up as an empty one,
// which the resolver reads the same way.
//
// Restore puts the backup in place, but only while the file is still ours (our header,
// or empty: what an in-place rewrite of ours leaves for a moment); a file that someone
// else wrote since (a DHCP client, a network manager) is the newer configuration and is
// kept. Either way the backup is deleted afterwards; a crash between the two leaves the
// backup, and the next Restore (startup recovery) decides again.
//
// PutBack is for a file rewritten behind our back while the tunnel is up: the newer file
// becomes the backup and ours is written again. Every write is
// atomic and durable (recoverylog/durable_file.h). The backup lives in the service's data directory,
// created as the journal's is (mode 0700, symbolic links refused).
//
// Errors: "hostnet: bad DNS server %q" (nothing written); "hostnet: back up %s: %w",
// "hostnet: write %s: %w", "hostnet: restore %s: %w", "hostnet: read %s: %w" with
// file-system causes.
//
// Thread-safety: no state beyond the two paths; the applier serialises the changes.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace brisdal::hostnet {

inline constexpr char kResolvConfPath[] = "/etc/resolv.conf";
inline constexpr char kResolvConfBackupName[] = "resolv.conf.backup";

// <data root>/Brisdal/Client/resolv.conf.backup, beside the recovery journal.
std::string DefaultResolvConfBackupPath();

class ResolvConf {
 public:
  ResolvConf(std::string path, std::string backup_path)
      : path_(std::move(path)), backup_path_(std::move(backup_path)) {}

  enum class Restored { kNothing, kBackup, kKeptNewer };

  // Points the resolver at servers (IP address texts, in order) for the adapter alias.
  Error Set(const std::string& alias, const std::vector<std::string>& servers);
  // Makes the file the one Set writes again when it is not; true when it had to. A file
  // of someone else's replaces the backup first.
  Result<bool> PutBack(const std::string& alias, const std::vector<std::string>& servers);
  // Puts the original file back while the file is ours (kBackup), or keeps a newer one
  // (kKeptNewer); without a backup there is nothing to do (kNothing).
  Result<Restored> Restore();
  // The IPv4 servers when the file is the one Set wrote for alias; else none.
  Result<std::vector<std::string>> ServersFor(const std::string& alias) const;

  const std::string& Path() const { return path_; }

 private:
  Error backUpOnce();

  const std::string path_;
  const std::string backup_path_;
};

}  // namespace brisdal::hostnet
