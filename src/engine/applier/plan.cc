#include "engine/applier/plan.h"

#include "base/errorf.h"

namespace brisdal::engine {
namespace {

// An IPv4 address from text. The error is label followed by the parse error, kept as
// cause; an address of another family has no cause, so nothing follows the label.
Result<IPAddr> parseIPv4(const std::string& text, const std::string& label) {
  Result<IPAddr> addr = IPAddr::Parse(text);
  if (!addr) return Fail(Errorf("%s%w", label, addr.error()));
  if (!addr->Is4()) return Fail(Error::New(label));
  return addr;
}

}  // namespace

Error Plan::ApplyTypeConfig(const std::string& tun_name, const std::string& vpn_ip, int vpn_prefix,
                            const std::string& gateway, int mtu,
                            const std::vector<std::string>& dns) {
  Result<IPAddr> ip = parseIPv4(vpn_ip, "routeplan: vpn_ip: ");
  if (!ip) return ip.error();
  if (static_cast<unsigned>(vpn_prefix) > 32) return Errorf("routeplan: vpn_prefix %d", vpn_prefix);
  Result<IPAddr> gw = parseIPv4(gateway, "routeplan: gateway: ");
  if (!gw) return gw.error();
  if (dns.empty()) return Error::New("routeplan: dns_servers required");
  std::vector<IPAddr> servers;
  for (const std::string& text : dns) {
    Result<IPAddr> server = parseIPv4(text, Sprintf("routeplan: dns %q: ", text));
    if (!server) return server.error();
    servers.push_back(*server);
  }
  TunName = tun_name;
  TunPrefix = IPPrefix(*ip, vpn_prefix);
  TunGateway = *gw;
  TunDNS = std::move(servers);
  TunMTU = mtu;
  return Error();
}

}  // namespace brisdal::engine
