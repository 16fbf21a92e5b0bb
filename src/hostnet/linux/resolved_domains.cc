#include "hostnet/linux/resolved_domains.h"

#include <net/if.h>

#include <sstream>

#include "base/errorf.h"
#include "base/path_error.h"
#include "recoverylog/durable_file.h"
#include "recoverylog/safe_path.h"

namespace brisdal::hostnet {
namespace {

using LinkDomainMap = std::map<std::string, std::vector<std::string>>;

constexpr mode_t kBackupMode = 0600;

// One line per link: its name, a tab, its domains separated by blanks. Neither an
// interface name nor a domain holds white space.
std::string encode(const LinkDomainMap& links) {
  std::string text;
  for (const auto& [link, domains] : links) {
    text += link + "\t";
    for (size_t i = 0; i < domains.size(); ++i) text += (i ? " " : "") + domains[i];
    text += "\n";
  }
  return text;
}

LinkDomainMap decode(const std::string& text) {
  LinkDomainMap links;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) continue;
    std::istringstream words(line.substr(tab + 1));
    std::vector<std::string>& domains = links[line.substr(0, tab)];
    for (std::string word; words >> word;) domains.push_back(word);
  }
  return links;
}

}  // namespace

Result<std::vector<std::string>> ResolvedDomains::TakeOver(const std::string& tunnel_link) {
  Result<LinkDomainMap> links = resolvectl_.LinkDomains();
  if (!links) return Fail(links.error());
  links->erase(tunnel_link);
  if (Error err = backUpOnce(*links)) return Fail(Errorf("hostnet: back up resolved domains: %w", err));
  std::vector<std::string> moved;
  for (const auto& [link, domains] : *links) {
    if (Error err = resolvectl_.SetLinkDomains(link, {})) return Fail(err);
    moved.insert(moved.end(), domains.begin(), domains.end());
  }
  return moved;
}

Error ResolvedDomains::Restore() {
  Result<std::string> text = recoverylog::ReadOwnFile(backup_path_);
  if (!text) {
    if (IsNotExist(text.error())) return Error();
    return Errorf("hostnet: read %s: %w", backup_path_, text.error());
  }
  for (const auto& [link, domains] : decode(*text)) {
    if (::if_nametoindex(link.c_str()) == 0) continue;  // gone with its domains
    if (Error err = resolvectl_.SetLinkDomains(link, domains)) return err;
  }
  return recoverylog::RemoveFile(backup_path_);
}

// A backup already there holds the originals (from the first set, or from a process that
// died): it is kept, as the domains now on the links are ours.
Error ResolvedDomains::backUpOnce(const LinkDomainMap& links) {
  Result<std::string> existing = recoverylog::ReadOwnFile(backup_path_);
  if (existing) return Error();
  if (!IsNotExist(existing.error())) return existing.error();
  if (Error err = recoverylog::EnsureJournalDir(recoverylog::DirectoryOf(backup_path_))) return err;
  return recoverylog::ReplaceFile(backup_path_, encode(links), kBackupMode);
}

}  // namespace brisdal::hostnet
