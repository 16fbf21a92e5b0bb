// bindTunnelIdentity: records the tunnel adapter's identity in the plan right after the
// adapter opens, so that the apply can address the adapter's settings and routes.
//
// For a device that is a system interface (tun::AdapterIdentity) the plan gets its LUID
// and, looked up once by alias (the plan's TunName, else the device's name), its
// interface index; other devices leave the identity as it was. Either way the readiness
// flag AdapterOpen is set on success.
//
// Errors: "engine: bind tunnel: nil plan/device"; "engine: Wintun adapter %q not visible
// after Open: %w" when no adapter has the alias (the LUID is set already, TunIfIndex is
// not).
//
// Thread-safety: runs on the connect task, which alone writes the plan.
#pragma once

#include "base/error.h"
#include "engine/applier/plan.h"
#include "hostnet/host_network.h"
#include "tun/device.h"

namespace brisdal::engine {

Error bindTunnelIdentity(Plan* plan, const tun::Device* device, hostnet::HostNetwork& host);

}  // namespace brisdal::engine
