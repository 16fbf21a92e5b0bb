// Linux unbinds IPv6 with the host-wide IPv6 block and leaves disable_ipv6 alone, so an
// adapter has IPv6 out when the kernel gives it IPv6 and the block is not installed.
#include "service/gate_readback.h"

#include "hostnet/linux/nft_guard.h"

namespace brisdal::service {

std::function<Result<bool>(uint32_t)> PlatformIPv6Bound(hostnet::HostNetwork& host) {
  return [&host](uint32_t if_index) -> Result<bool> {
    Result<hostnet::IPv6State> state = host.CaptureIPv6State(if_index);
    if (!state) return Fail(state.error());
    if (!state->Enabled) return false;
    Result<bool> blocked = hostnet::GuardTableInstalled(hostnet::kIPv6BlockTable);
    if (!blocked) return Fail(blocked.error());
    return !*blocked;
  };
}

}  // namespace brisdal::service
