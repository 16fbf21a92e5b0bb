// Linux unbinds IPv6 with the host-wide IPv6 block and leaves disable_ipv6 alone, so an
// adapter has IPv6 out when the kernel gives it IPv6 and the block is not installed.
// Binding clears disable_ipv6 as well, so putting an adapter back restores both.
#include "service/gate_ipv6.h"

#include "base/path_error.h"
#include "hostnet/linux/links.h"
#include "hostnet/linux/nft_guard.h"
#include "hostnet/linux/sysctl.h"

namespace brisdal::service {
namespace {

Result<engine::IPv6Restorer> saveIPv6(uint32_t if_index) {
  Result<std::string> name = hostnet::LinkNameByIndex(if_index);
  if (!name) return Fail(name.error());
  Result<std::string> setting = hostnet::IPv6DisableSetting(*name);
  if (!setting) return Fail(setting.error());
  Result<int> disabled = hostnet::ReadIntSetting(*setting);
  if (!disabled && !IsNotExist(disabled.error())) return Fail(disabled.error());
  Result<bool> blocked = hostnet::GuardTableInstalled(hostnet::kIPv6BlockTable);
  if (!blocked) return Fail(blocked.error());
  const std::optional<int> saved = disabled ? std::optional<int>(*disabled) : std::nullopt;
  return engine::IPv6Restorer([path = *setting, saved, blocked = *blocked]() -> Error {
    Error err = blocked ? hostnet::InstallIPv6BlockTable()
                        : hostnet::RemoveGuardTable(hostnet::kIPv6BlockTable);
    if (err || !saved) return err;  // no IPv6 settings: nothing else to put back
    Result<int> now = hostnet::ReadIntSetting(path);
    if (!now) return now.error();
    return *now == *saved ? Error() : hostnet::WriteIntSetting(path, *saved);
  });
}

}  // namespace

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

std::function<Result<engine::IPv6Restorer>(uint32_t)> PlatformSaveIPv6() { return saveIPv6; }

}  // namespace brisdal::service
