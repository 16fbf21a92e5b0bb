/*
 * Defines the errors shared by all back ends. The header is needed for linkage too: its extern
 * declarations make these const objects visible to other files, where const alone would keep them
 * private here.
 */
#include "hostnet/host_network.h"

namespace brisdal::hostnet {

const Error kNotFound = Error::New("hostnet: not found");
const Error kIPv4DestinationRequired = Error::New("winnet: IPv4 destination required");
const Error kIPv4PrefixRequired = Error::New("winnet: IPv4 prefix required");
const Error kIPv4NextHopRequired = Error::New("winnet: IPv4 next hop required");
const Error kIPv4AddrRequired = Error::New("winnet: IPv4 addr required");
const Error kAliasRequired = Error::New("winnet: adapter alias required");
const Error kIfIndexRequired = Error::New("winnet: ifIndex required");

}  // namespace brisdal::hostnet
