#include "hostnet/linux/resolvectl.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/errorf.h"
#include "base/ip_addr.h"

namespace brisdal::hostnet {
namespace {

// "10.0.0.1", "10.0.0.1:53" or "10.0.0.1#dns.example" as resolvectl prints a server;
// unset for anything else (IPv6 servers included).
IPAddr ipv4ServerOf(std::string word) {
  word = word.substr(0, word.find('#'));
  word = word.substr(0, word.find(':'));
  Result<IPAddr> addr = IPAddr::Parse(word);
  return addr && addr->Is4() ? *addr : IPAddr();
}

}  // namespace

bool ResolvedRunning(const std::string& runtime_dir) {
  // With the error code given, a failed lookup does not throw but reads as not running.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(runtime_dir) / "io.systemd.Resolve", ec);
}

bool ResolvedStubInUse(const std::string& resolv_conf_path, const std::string& runtime_dir) {
  if (!ResolvedRunning(runtime_dir)) return false;
  std::ifstream file(resolv_conf_path);
  // Stays false for a missing file or one without nameserver lines, so neither passes for a stub
  // configuration.
  bool any = false;
  for (std::string line; std::getline(file, line);) {
    std::istringstream words(line);
    std::string keyword, server;
    if (!(words >> keyword >> server) || keyword != "nameserver") continue;
    // One other server is enough: the C library would then ask it directly, around resolved.
    if (server != "127.0.0.53" && server != "127.0.0.54") return false;
    any = true;
  }
  return any;
}

Result<std::string> Resolvectl::run(const std::string& command, const std::string& link,
                                    const std::vector<std::string>& rest) {
  std::vector<std::string> args{command, link};
  args.insert(args.end(), rest.begin(), rest.end());
  Result<std::string> out = runner_("resolvectl", args);
  if (!out) return Fail(Errorf("hostnet: resolvectl %s %s: %w", command, link, out.error()));
  return out;
}

Error Resolvectl::SetLink(const std::string& link, const std::vector<std::string>& servers,
                          const std::vector<std::string>& extra_domains) {
  for (const std::string& server : servers) {
    if (!IPAddr::Parse(server)) return Errorf("hostnet: bad DNS server %q", server);
  }
  if (Result<std::string> out = run("dns", link, servers); !out) return out.error();
  std::vector<std::string> domains{"~."};
  domains.insert(domains.end(), extra_domains.begin(), extra_domains.end());
  return SetLinkDomains(link, domains);
}

Error Resolvectl::SetLinkDomains(const std::string& link, const std::vector<std::string>& domains) {
  for (const std::string& domain : domains) {
    // A domain comes from resolved itself; one that could read as an option is refused.
    if (domain.empty() || domain.front() == '-') return Errorf("hostnet: bad DNS domain %q", domain);
  }
  // resolvectl reads one empty argument as "no domains".
  Result<std::string> out = run("domain", link, domains.empty() ? std::vector<std::string>{""} : domains);
  return out ? Error() : out.error();
}

// The answer reads "Global: example.com\nLink 2 (eth0): corp.example ~lan\nLink 7 (Brisdal): ~.".
Result<std::map<std::string, std::vector<std::string>>> Resolvectl::LinkDomains() {
  Result<std::string> out = runner_("resolvectl", {"domain"});
  if (!out) return Fail(Errorf("hostnet: resolvectl domain: %w", out.error()));
  std::map<std::string, std::vector<std::string>> links;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    const size_t open = line.find(" (");
    const size_t close = line.find("):");
    if (line.rfind("Link ", 0) != 0 || open == std::string::npos || close == std::string::npos ||
        close < open) {
      continue;
    }
    std::istringstream words(line.substr(close + 2));
    std::vector<std::string> domains;
    for (std::string word; words >> word;) domains.push_back(word);
    if (!domains.empty()) links[line.substr(open + 2, close - open - 2)] = std::move(domains);
  }
  return links;
}

Error Resolvectl::RevertLink(const std::string& link) {
  Result<std::string> out = run("revert", link, {});
  return out ? Error() : out.error();
}

// The answer reads "Link 7 (Brisdal): 10.77.0.1 10.77.0.53".
Result<std::vector<std::string>> Resolvectl::LinkServers(const std::string& link) {
  // With no servers after the link, the dns command prints the link's list instead of setting it.
  Result<std::string> out = run("dns", link, {});
  if (!out) return Fail(out.error());
  std::vector<std::string> servers;
  const size_t colon = out->find("):");
  if (colon == std::string::npos) return servers;
  // Skips the two characters of "):" and splits the rest at white space. A link without servers
  // leaves nothing to split and gives an empty list.
  std::istringstream words(out->substr(colon + 2));
  for (std::string word; words >> word;) {
    if (const IPAddr server = ipv4ServerOf(word); server.IsValid()) {
      servers.push_back(server.String());
    }
  }
  return servers;
}

}  // namespace brisdal::hostnet
