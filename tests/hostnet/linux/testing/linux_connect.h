// The connect sequence against the real Linux back end, as the connection manager runs
// it: capture and bypass on the physical network, then the tunnel device, its identity,
// and the tunnel apply. Used by the system tests and by the crash child.
//
// The host: a namespace whose uplink (set up by SetUpUplink) is veth0 10.99.0.2/24
// with the default route via 10.99.0.1, its veth peer veth1 up without address, and
// resolv.conf/backup in files of the test's choosing.
#pragma once

#include <memory>
#include <string>

#include "engine/applier/bind_tunnel.h"
#include "engine/applier/network_applier.h"
#include "hostnet/linux/linux_host_network.h"
#include "tun/linux/linux_tun_device.h"

namespace brisdal::hostnet::testutil {

inline constexpr char kNode[] = "203.0.113.10/32";

struct LinuxFiles {
  std::string resolv_conf;
  std::string resolv_backup;
  std::string journal;
};

inline LinuxHostNetworkOptions OptionsFor(const LinuxFiles& files) {
  return {.ResolvConfPath = files.resolv_conf, .ResolvConfBackupPath = files.resolv_backup};
}

inline engine::Plan NodePlan() {
  engine::Plan plan;
  plan.BypassHosts.push_back(engine::HostRoute{.Destination = *IPPrefix::Parse(kNode)});
  return plan;
}

// Capture, ApplyBypass, open "Brisdal", bind it, ApplyTunnel; the first error. The
// device is left in *device (to be closed by the caller).
inline Error ConnectAll(engine::NetworkApplier& applier, HostNetwork& host, engine::Plan& plan,
                        std::shared_ptr<tun::LinuxTunDevice>* device) {
  if (Error err = applier.Capture(plan)) return err;
  if (Error err = applier.ApplyBypass(plan)) return err;
  if (Error err = plan.ApplyTypeConfig("Brisdal", "10.77.0.2", 24, "10.77.0.1", 1400,
                                       {"10.77.0.1", "10.77.0.53"})) {
    return err;
  }
  Result<std::shared_ptr<tun::LinuxTunDevice>> opened =
      tun::LinuxTunDevice::Open(Context(), tun::Config{"Brisdal", plan.TunMTU});
  if (!opened) return opened.error();
  *device = *opened;
  if (Error err = engine::bindTunnelIdentity(&plan, device->get(), host)) return err;
  return applier.ApplyTunnel(plan);
}

}  // namespace brisdal::hostnet::testutil
