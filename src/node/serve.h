// brisdal-node serve: the node from its configuration file (config.h) until SIGTERM
// or SIGINT, then every session gets CLOSE and the process exits 0.
//
// The tunnel device (LinuxTunDevice, config's tun_name) gets the gateway address with
// the tunnel network's prefix and the MTU; routing and NAT beyond it are the host's.
// Event-log lines go to standard error.
//
// Errors: the configuration's, the device's, the node's Start.
// Thread-safety: runs once per process; it blocks SIGTERM and SIGINT in every thread
// and takes them with sigwait.
#pragma once

#include <string>

#include "base/error.h"

namespace brisdal::node {

Error Serve(const std::string& config_path);

}  // namespace brisdal::node
