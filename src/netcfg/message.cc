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

}  // namespace

Error Message::Validate() const {
  if (!isIPv4(VPNIP)) return Errorf("netcfg: invalid vpn_ip %q", VPNIP);
  if (VPNPrefix < 0 || VPNPrefix > 32) return Errorf("netcfg: invalid vpn_prefix %d", VPNPrefix);
  if (MTU <= 0) return Errorf("netcfg: invalid mtu %d", MTU);
  if (!isIPv4(Gateway)) return Errorf("netcfg: invalid gateway %q", Gateway);
  if (DNSServers.empty()) {
    return Error::New("netcfg: dns_servers required (fail-closed; no public DNS fallback)");
  }
  for (const std::string& server : DNSServers) {
    if (!isIPv4(server)) return Errorf("netcfg: invalid dns_servers entry %q", server);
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
