// The IPv4 unicast addresses of an interface through IP Helper: finding one, creating
// it, and forcing it preferred with infinite lifetimes.
//
// An interface is named by its LUID; the index goes into the rows beside it.
//
// Errors: "winnet: GetUnicastIpAddressTable: %w", "winnet: CreateUnicastIpAddressEntry: %w"
// (an address that exists already, ERROR_OBJECT_ALREADY_EXISTS, is no failure),
// "winnet: GetUnicastIpAddressEntry: %w", "winnet: SetUnicastIpAddressEntry: %w"; each
// cause is the call's result code as a WinError.
//
// Thread-safety: no state beyond the IpHelper passed in.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/ip_addr.h"
#include "hostnet/types.h"
#include "hostnet/windows/ip_helper.h"

namespace brisdal::hostnet {

// The first IPv4 address row with this LUID and address; nullopt when there is none.
Result<std::optional<UnicastIPv4Info>> FindUnicastIPv4(const IpHelper& api, uint64_t luid,
                                                       IPAddr address);

// A manual address (prefix and suffix origin manual), preferred, usable as a source,
// with infinite lifetimes, from InitializeUnicastIpAddressEntry's row.
Error CreateUnicastIPv4(const IpHelper& api, uint64_t luid, uint32_t if_index, IPAddr address,
                        int prefix_length);

// Reads the address's row and writes it back preferred, usable as a source, with the
// prefix length and infinite lifetimes.
Error ForceUnicastIPv4Preferred(const IpHelper& api, uint64_t luid, uint32_t if_index,
                                IPAddr address, int prefix_length);

}  // namespace brisdal::hostnet
