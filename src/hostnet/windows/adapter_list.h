// The host's adapters through GetAdaptersAddresses, in the order the system lists them.
//
// The list is asked for with every family and flags 0x1E (no anycast, multicast or DNS
// server addresses; prefixes included) into a buffer of 32 KiB; when the system answers
// that it needs more, the call is made again with the size it named, three calls at most.
//
// Errors: "winnet: GetAdaptersAddresses: buffer overflow" (still too small at the third
// call), "winnet: GetAdaptersAddresses: empty size" (too small, but no size named),
// "winnet: GetAdaptersAddresses: %w" with the result code for any other failure.
//
// Thread-safety: no state beyond the IpHelper passed in.
#pragma once

#include <vector>

#include "base/error.h"
#include "hostnet/types.h"
#include "hostnet/windows/ip_helper.h"

namespace brisdal::hostnet {

inline constexpr ULONG kAdapterListFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                           GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_INCLUDE_PREFIX;
inline constexpr ULONG kAdapterListFirstSize = 32768;
inline constexpr int kAdapterListCalls = 3;

Result<std::vector<AdapterInfo>> ReadAdapters(const IpHelper& api);

}  // namespace brisdal::hostnet
