#include "hostnet/linux/nft_guard.h"

#include <nftables/libnftables.h>

#include <memory>

#include "base/errorf.h"
#include "base/strings.h"
#include "hostnet/host_network.h"

namespace brisdal::hostnet {
namespace {

using NftContext = std::unique_ptr<nft_ctx, decltype(&nft_ctx_free)>;

// Runs one batch of nft commands as a single transaction; output, when wanted, is what
// a listing printed.
Error runNft(const std::string& commands, std::string* output = nullptr) {
  NftContext ctx(nft_ctx_new(NFT_CTX_DEFAULT), &nft_ctx_free);
  if (!ctx) return Error::New("hostnet: nft: cannot create a context");
  nft_ctx_buffer_output(ctx.get());
  nft_ctx_buffer_error(ctx.get());
  if (nft_run_cmd_from_buffer(ctx.get(), commands.c_str()) != 0) {
    return Errorf("hostnet: nft: %s", std::string(TrimSpace(nft_ctx_get_error_buffer(ctx.get()))));
  }
  if (output != nullptr) *output = nft_ctx_get_output_buffer(ctx.get());
  return Error();
}

// Creating the table before deleting it makes the deletion succeed whether or not the
// table was there; both happen in the transaction that follows them.
std::string replaceTable(const std::string& table, const std::string& body) {
  return "add table inet " + std::string(table) + "\ndelete table inet " + table + "\n" +
         "table inet " + table + " {\n" + body + "}\n";
}

// The name goes into a quoted string of the ruleset: only the characters of the names
// we give interfaces, so nothing in it can end the string.
Error checkUsableInRule(const std::string& name) {
  bool ok = !name.empty() && name.size() <= 15;
  for (const char c : name) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.');
  }
  if (ok) return Error();
  return Errorf("hostnet: interface name %q not usable in a firewall rule", name);
}

// The base chain of one hook; ours run before the distribution's filter chains.
std::string chain(const std::string& hook, const std::string& rules) {
  return "  chain " + hook + " {\n    type filter hook " + hook +
         " priority filter - 10; policy accept;\n" + rules + "  }\n";
}

// Neighbour discovery never leaves the link (hop limit 255 is checked by the receiver):
// dropping it would only make the link forget us.
constexpr char kNeighbourDiscovery[] =
    "icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } "
    "ip6 hoplimit 255";

std::string ipv6OutputRules() {
  return "    " + std::string(kNeighbourDiscovery) + " accept\n" +
         "    meta nfproto ipv6 oifname != \"lo\" drop\n";
}
constexpr char kIPv6ForwardRules[] = "    meta nfproto ipv6 drop\n";

}  // namespace

Error InstallTunnelGuardTable(const std::string& tun_name, IPAddr tunnel_address) {
  if (Error err = checkUsableInRule(tun_name)) return err;
  if (!tunnel_address.Is4()) return kIPv4AddrRequired;
  const std::string tun = "\"" + tun_name + "\"";
  const std::string addr = tunnel_address.String();
  // Loopback carries the host's packets to its own tunnel address.
  const std::string not_ours = "{ " + tun + ", \"lo\" }";
  const std::string source_elsewhere = "    oifname != " + not_ours + " ip saddr " + addr + " drop\n";
  return runNft(replaceTable(
      kTunnelGuardTable,
      chain("input", "    iifname != " + not_ours + " ip daddr " + addr + " drop\n" +
                         "    iifname " + tun + " fib daddr type local ip daddr != " + addr +
                         " drop\n") +
          chain("output", source_elsewhere + ipv6OutputRules()) +
          chain("forward", source_elsewhere + kIPv6ForwardRules)));
}

Error InstallBlockTable(const std::string& tun_name, const std::vector<IPAddr>& bypass_hosts) {
  if (Error err = checkUsableInRule(tun_name)) return err;
  std::string addresses;
  for (const IPAddr& a : bypass_hosts) {
    if (!a.Is4()) return kIPv4AddrRequired;
    addresses += (addresses.empty() ? "" : ", ") + a.String();
  }
  const std::string tun = "    oifname \"" + tun_name + "\" accept\n";
  std::string output = "    oifname \"lo\" accept\n" + tun;
  if (!addresses.empty()) output += "    ip daddr { " + addresses + " } accept\n";
  output += "    " + std::string(kNeighbourDiscovery) + " accept\n";
  output += "    udp sport 68 udp dport 67 accept\n";  // the DHCPv4 client
  output += "    drop\n";
  return runNft(replaceTable(kBlockTable, chain("output", output) + chain("forward", tun + "    drop\n")));
}

Error InstallIPv6BlockTable() {
  return runNft(replaceTable(kIPv6BlockTable,
                             chain("output", ipv6OutputRules()) + chain("forward", kIPv6ForwardRules)));
}

Error RemoveGuardTable(const std::string& table) {
  return runNft("add table inet " + table + "\ndelete table inet " + table + "\n");
}

Result<bool> GuardTableInstalled(const std::string& table) {
  std::string listing;
  if (Error err = runNft("list tables inet", &listing)) return Fail(err);
  return listing.find("table inet " + table + "\n") != std::string::npos;
}

}  // namespace brisdal::hostnet
