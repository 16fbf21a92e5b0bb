// bindTunnelIdentity: records the tunnel adapter's identity in the plan right after the
// adapter opens, so that the apply can address the adapter's settings and routes.
//
// For a device that is a system interface (tun::AdapterIdentity) the plan gets its LUID,
// and, from the adapter with that LUID (looked up once), its interface index and its
// alias: the alias asked for (the plan's TunName, else the device's name) may not be the
// one the system gave (an old adapter of that name still present gets the new one a
// suffix), and the settings made by alias must reach this adapter. The alias must name
// this adapter and no other. Other devices leave the identity as it was. Either way the
// readiness flag AdapterOpen is set on success.
//
// Errors: "engine: bind tunnel: nil plan/device"; "engine: Wintun adapter %q not visible
// after Open: %w" when no adapter has the LUID (the LUID is set already, TunIfIndex is
// not); "engine: Wintun adapter %q (luid=%d) is not the adapter its alias names" when
// another adapter answers to its alias.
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
