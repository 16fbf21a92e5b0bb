#include "hostnet/host_network.h"

#include "base/errorf.h"

namespace brisdal::hostnet {

const Error kNotFound = Error::New("hostnet: not found");
const Error kRouteExists = Error::New("hostnet: route exists");
const Error kIPv4DestinationRequired = Error::New("winnet: IPv4 destination required");
const Error kIPv4PrefixRequired = Error::New("winnet: IPv4 prefix required");
const Error kIPv4NextHopRequired = Error::New("winnet: IPv4 next hop required");
const Error kIPv4AddrRequired = Error::New("winnet: IPv4 addr required");
const Error kAliasRequired = Error::New("winnet: adapter alias required");
const Error kIfIndexRequired = Error::New("winnet: ifIndex required");

Error CheckTunnelIPv4(IPAddr address, int prefix_length) {
  if (!address.Is4()) return kIPv4AddrRequired;
  if (prefix_length < 0 || prefix_length > 32) return Errorf("winnet: bad prefix %d", prefix_length);
  return Error();
}

}  // namespace brisdal::hostnet
