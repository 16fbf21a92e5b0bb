// How this platform reads back and puts back an adapter's IPv6, for the IPv6 gate
// (engine::GateHost::IPv6Bound and SaveIPv6).
//
// Thread-safety: the returned functions are used by one gate at a time; the host network
// is borrowed and must outlive them.
#pragma once

#include <cstdint>
#include <functional>

#include "base/error.h"
#include "engine/gates/gates.h"
#include "hostnet/host_network.h"

namespace brisdal::service {

std::function<Result<bool>(uint32_t if_index)> PlatformIPv6Bound(hostnet::HostNetwork& host);
std::function<Result<engine::IPv6Restorer>(uint32_t if_index)> PlatformSaveIPv6();

}  // namespace brisdal::service
