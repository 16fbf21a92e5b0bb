// How this platform reads back whether IPv6 leaves through an adapter, for the IPv6 gate.
//
// Thread-safety: the returned function is used by one gate at a time; the host network
// is borrowed and must outlive it.
#pragma once

#include <cstdint>
#include <functional>

#include "base/error.h"
#include "hostnet/host_network.h"

namespace brisdal::service {

std::function<Result<bool>(uint32_t if_index)> PlatformIPv6Bound(hostnet::HostNetwork& host);

}  // namespace brisdal::service
