// IPv4 addresses and prefixes in the forms IP Helper takes: a SOCKADDR_INET of family
// AF_INET with the address in network byte order, and an IP_ADDRESS_PREFIX.
//
// Thread-safety: pure functions.
#pragma once

#include "base/ip_addr.h"
#include "base/ip_prefix.h"
#include "hostnet/windows/ip_helper.h"

namespace brisdal::hostnet {

// address must be IPv4.
SOCKADDR_INET SockaddrInet4(IPAddr address);
// The IPv4 address held; unset when the family is not AF_INET.
IPAddr IPv4Of(const SOCKADDR_INET& address);
// The masked prefix; prefix must be IPv4.
IP_ADDRESS_PREFIX AddressPrefix4(IPPrefix prefix);

}  // namespace brisdal::hostnet
