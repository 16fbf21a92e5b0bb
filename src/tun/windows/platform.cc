// The Windows choice of tunnel device.
#include "tun/platform.h"

#include "tun/windows/wintun_device.h"

namespace brisdal::tun {

Result<std::shared_ptr<Device>> OpenPlatformDevice(const Context& ctx, const Config& config) {
  Result<std::shared_ptr<WintunDevice>> device = WintunDevice::Open(ctx, config);
  if (!device) return Fail(device.error());
  return std::shared_ptr<Device>(std::move(*device));
}

std::shared_ptr<const Factory> PlatformFactory() {
  return std::make_shared<const Factory>(Factory{OpenPlatformDevice});
}

}  // namespace brisdal::tun
