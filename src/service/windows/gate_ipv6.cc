// On Windows turning an adapter's IPv6 off is the host-wide IPv6 block on the Windows
// Filtering Platform, and its ms_tcpip6 binding (the user's) is never written: what the
// gate turns over, reads back and puts back is the block alone, as on Linux.
#include "service/gate_ipv6.h"

#include "hostnet/windows/wfp_api.h"
#include "hostnet/windows/wfp_session.h"

namespace brisdal::service {
namespace {

Result<bool> ipv6Unblocked() {
  Result<bool> blocked = hostnet::FilterSetPresent(hostnet::SystemWfp(), hostnet::wfp::kIPv6Set);
  if (!blocked) return Fail(blocked.error());
  return !*blocked;
}

Result<engine::IPv6Restorer> saveIPv6(uint32_t) {
  Result<bool> unblocked = ipv6Unblocked();
  if (!unblocked) return Fail(unblocked.error());
  return engine::IPv6Restorer([unblocked = *unblocked]() -> Error {
    const hostnet::WfpApi api = hostnet::SystemWfp();
    return unblocked ? hostnet::RemoveFilterSet(api, hostnet::wfp::kIPv6Set)
                     : hostnet::ReplaceFilterSet(api, hostnet::wfp::IPv6BlockFilters());
  });
}

}  // namespace

std::function<Result<bool>(uint32_t)> PlatformIPv6Bound(hostnet::HostNetwork&) {
  return [](uint32_t) { return ipv6Unblocked(); };
}

std::function<Result<engine::IPv6Restorer>(uint32_t)> PlatformSaveIPv6() { return saveIPv6; }

}  // namespace brisdal::service
