#include "hostnet/windows/sockaddr_inet.h"

#include <cstring>

namespace brisdal::hostnet {

SOCKADDR_INET SockaddrInet4(IPAddr address) {
  SOCKADDR_INET out;
  std::memset(&out, 0, sizeof out);
  out.Ipv4.sin_family = AF_INET;
  std::memcpy(&out.Ipv4.sin_addr, address.Bytes().data(), 4);
  return out;
}

IPAddr IPv4Of(const SOCKADDR_INET& address) {
  if (address.si_family != AF_INET) return IPAddr();
  uint8_t b[4];
  std::memcpy(b, &address.Ipv4.sin_addr, 4);
  return IPAddr::V4(b[0], b[1], b[2], b[3]);
}

IP_ADDRESS_PREFIX AddressPrefix4(IPPrefix prefix) {
  const IPPrefix masked = prefix.Masked();
  IP_ADDRESS_PREFIX out;
  std::memset(&out, 0, sizeof out);
  out.Prefix = SockaddrInet4(masked.Addr());
  out.PrefixLength = static_cast<UINT8>(masked.Bits());
  return out;
}

}  // namespace brisdal::hostnet
