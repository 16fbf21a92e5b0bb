// The platform's tunnel device, chosen at build time: LinuxTunDevice on Linux, WintunDevice
// on Windows.
//
// Errors and thread-safety: those of the platform device's Open.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "tun/device.h"
#include "tun/factory.h"

namespace brisdal::tun {

// Opens (or creates) the platform's virtual adapter named config.Name.
Result<std::shared_ptr<Device>> OpenPlatformDevice(const Context& ctx, const Config& config);

// A Factory whose OpenFunc is OpenPlatformDevice: what the connection manager uses when it
// is built without an opener.
std::shared_ptr<const Factory> PlatformFactory();

}  // namespace brisdal::tun
