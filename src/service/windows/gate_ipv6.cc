// On Windows an adapter's IPv6 is its ms_tcpip6 binding alone, which the host network
// captures and sets (Get-, Enable- and Disable-NetAdapterBinding): the gate's own
// read-back and restore of that binding are all there is, so nothing is added here.
#include "service/gate_ipv6.h"

namespace brisdal::service {

std::function<Result<bool>(uint32_t)> PlatformIPv6Bound(hostnet::HostNetwork&) { return {}; }

std::function<Result<engine::IPv6Restorer>(uint32_t)> PlatformSaveIPv6() { return {}; }

}  // namespace brisdal::service
