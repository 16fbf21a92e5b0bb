// The active egress adapters: the physical adapters that can carry the host's traffic
// out, and their IPv6 bindings (captured before the tunnel blocks IPv6 on them).
//
// An adapter is an active egress adapter when it is up with a non-zero index, is not a
// software-loopback (24) or tunnel (131) interface nor local-only (types.h: a bridge, veth
// or port without a default route), is not the excluded alias (compared
// by the platform's rule, alias.h), its description contains none of "Wintun", "Loopback",
// "Brisdal" and its alias neither "Wintun" nor "Brisdal" (case-sensitive).
//
// Errors: the listing's error unchanged; CaptureAllEgressIPv6 stops at the first adapter
// it cannot read: "winnet: IPv6 capture ifIndex %d: %w", or
// "winnet: IPv6 state not captured for ifIndex %d".
//
// Thread-safety: as the HostNetwork passed in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "hostnet/host_network.h"

namespace brisdal::hostnet {

// The tunnel adapter's alias.
inline constexpr char kTunnelAlias[] = "Brisdal";

// The indexes of the active egress adapters, in adapter order. exclude_alias is trimmed
// of white space; empty excludes nothing by alias.
Result<std::vector<uint32_t>> ListActiveEgressIfIndexes(HostNetwork& host,
                                                        const std::string& exclude_alias);

// The IPv6 state of every active egress adapter, in adapter order.
Result<std::vector<IPv6State>> CaptureAllEgressIPv6(HostNetwork& host,
                                                    const std::string& exclude_alias);

}  // namespace brisdal::hostnet
