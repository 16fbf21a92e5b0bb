// Adapter lookups by index and alias, built on HostNetwork::ListAdapters so that every
// back end answers them alike. Aliases are compared by the platform's rule (alias.h).
//
// Errors: the listing's error unchanged; "winnet: ifIndex required",
// "winnet: adapter alias required"; the not-found answers below wrap kNotFound.
//
// Thread-safety: as the HostNetwork passed in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "hostnet/host_network.h"

namespace brisdal::hostnet {

// The alias of the first adapter with that index and a non-empty alias; none gives
// "winnet: no adapter FriendlyName for ifIndex %d".
Result<std::string> AdapterFriendlyNameByIfIndex(HostNetwork& host, uint32_t if_index);

// The not-found answers, for back ends that look adapters up themselves.
Error ErrNoAdapterFriendlyName(uint32_t if_index);
Error ErrNoAdapterForAlias(std::string_view alias);

// The adapter with this LUID; none gives "winnet: no adapter for luid=%d".
Result<AdapterInfo> AdapterByLUID(HostNetwork& host, uint64_t luid);

// Whether an adapter has this alias. A blank alias fails.
Result<bool> AdapterExistsByAlias(HostNetwork& host, const std::string& alias);

// The index of the first adapter with this alias (trimmed of white space); none gives
// "winnet: no adapter for Alias=%q".
Result<uint32_t> InterfaceIndexByAlias(HostNetwork& host, const std::string& alias);

}  // namespace brisdal::hostnet
