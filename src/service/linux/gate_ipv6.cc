// Linux unbinds IPv6 with the host-wide IPv6 block and never writes disable_ipv6, which
// belongs to the user: what the binding turns over, and what the gate reads back and puts
// back, is the block alone.
#include "service/gate_ipv6.h"

#include "hostnet/linux/nft_guard.h"

namespace brisdal::service {
namespace {

Result<bool> ipv6Unblocked() {
  Result<bool> blocked = hostnet::GuardTableInstalled(hostnet::kIPv6BlockTable);
  if (!blocked) return Fail(blocked.error());
  return !*blocked;
}

Result<engine::IPv6Restorer> saveIPv6(uint32_t) {
  Result<bool> unblocked = ipv6Unblocked();
  if (!unblocked) return Fail(unblocked.error());
  return engine::IPv6Restorer([unblocked = *unblocked]() -> Error {
    return unblocked ? hostnet::RemoveGuardTable(hostnet::kIPv6BlockTable)
                     : hostnet::InstallIPv6BlockTable();
  });
}

}  // namespace

std::function<Result<bool>(uint32_t)> PlatformIPv6Bound(hostnet::HostNetwork&) {
  return [](uint32_t) { return ipv6Unblocked(); };
}

std::function<Result<engine::IPv6Restorer>(uint32_t)> PlatformSaveIPv6() { return saveIPv6; }

}  // namespace brisdal::service
