// IPv4 addresses of interfaces through rtnetlink.
//
// Kernel address flags map onto duplicate-address-detection states: IFA_F_DADFAILED
// Duplicate, IFA_F_TENTATIVE Tentative, IFA_F_DEPRECATED Deprecated, else Preferred;
// lifetimes come from IFA_CACHEINFO (0xFFFFFFFF is infinite on both sides). Linux has no
// "skip as source" setting: SkipAsSource is always false.
//
// Errors: "hostnet: list addresses: %w", "hostnet: add address %s/%d on %d: %w",
// "hostnet: delete address %s/%d on %d: %w" (wrapping kNotFound when the address or the
// interface is gone).
//
// Thread-safety: no state.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "base/ip_addr.h"
#include "hostnet/types.h"

namespace brisdal::hostnet {

// The IPv4 addresses on the interface with this index.
Result<std::vector<UnicastIPv4Info>> ListIPv4Addresses(uint32_t if_index);

// Adds the address, or updates it when present: infinite lifetimes, which also makes a
// deprecated address preferred again.
Error ReplaceIPv4Address(uint32_t if_index, IPAddr address, int prefix_length);

Error DeleteIPv4Address(uint32_t if_index, IPAddr address, int prefix_length);

}  // namespace brisdal::hostnet
