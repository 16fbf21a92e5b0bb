#include "netcfg/message.h"

#include "base/errorf.h"
#include "base/ip_addr.h"
#include "base/json.h"

namespace brisdal::netcfg {
namespace {

bool isIPv4(const std::string& text) {
  Result<IPAddr> addr = IPAddr::Parse(text);
  return addr && addr->Is4();
}

// What kind of address no tunnel may hand out, or empty. Loopback and the unspecified
// address would never leave the host, link-local ones stay on a physical link, and
// multicast and broadcast are no one host.
std::string unusableKind(const std::string& text) {
  const uint32_t bits = IPAddr::Parse(text)->V4Bits();
  if (bits == 0) return "unspecified";
  if (bits >> 24 == 127) return "loopback";
  if (bits >> 16 == 0xA9FE) return "link-local";
  if (bits >> 28 == 0xE) return "multicast";
  if (bits == 0xFFFFFFFF) return "broadcast";
  return "";
}

}  // namespace

Error Message::Validate() const {
  if (!isIPv4(VPNIP)) return Errorf("netcfg: invalid vpn_ip %q", VPNIP);
  if (std::string kind = unusableKind(VPNIP); !kind.empty()) {
    return Errorf("netcfg: vpn_ip %q is not a usable address (%s)", VPNIP, kind);
  }
  if (VPNPrefix < kMinVPNPrefix || VPNPrefix > 32) {
    return Errorf("netcfg: invalid vpn_prefix %d", VPNPrefix);
  }
  if (MTU <= 0) return Errorf("netcfg: invalid mtu %d", MTU);
  if (!isIPv4(Gateway)) return Errorf("netcfg: invalid gateway %q", Gateway);
  if (DNSServers.empty()) {
    return Error::New("netcfg: dns_servers required (fail-closed; no public DNS fallback)");
  }
  if (DNSServers.size() > kMaxDNSServers) {
    return Errorf("netcfg: %d dns_servers, at most %d", DNSServers.size(), kMaxDNSServers);
  }
  for (const std::string& server : DNSServers) {
    if (!isIPv4(server)) return Errorf("netcfg: invalid dns_servers entry %q", server);
    if (std::string kind = unusableKind(server); !kind.empty()) {
      return Errorf("netcfg: dns_servers entry %q is not a usable address (%s)", server, kind);
    }
  }
  return Error();
}

Result<Message> Decode(ByteView data) {
  Result<Message> msg = json::Decode<Message>(AsText(data));
  if (!msg) return msg;
  if (Error err = msg->Validate()) return Fail(err);
  return msg;
}

}  // namespace brisdal::netcfg
