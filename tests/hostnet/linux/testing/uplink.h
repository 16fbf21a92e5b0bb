// The physical side of a test namespace: loopback up, a veth pair veth0/veth1 both up,
// veth0 10.99.0.2/24 with the default route via 10.99.0.1 and the static IPv6 address
// fd99::2/64 with the IPv6 default route via fd99::1 (which nobody answers for: no test
// sends traffic there).
#pragma once

#include "tun/testing/netns.h"

namespace brisdal::hostnet::testutil {

inline void SetUpUplink() {
  using brisdal::testutil::MustRun;
  MustRun("ip", {"link", "set", "lo", "up"});
  MustRun("ip", {"link", "add", "veth0", "type", "veth", "peer", "name", "veth1"});
  MustRun("ip", {"addr", "add", "10.99.0.2/24", "dev", "veth0"});
  MustRun("ip", {"link", "set", "veth0", "up"});
  MustRun("ip", {"link", "set", "veth1", "up"});
  MustRun("ip", {"route", "add", "default", "via", "10.99.0.1", "dev", "veth0"});
  MustRun("ip", {"-6", "addr", "add", "fd99::2/64", "dev", "veth0", "nodad"});
  MustRun("ip", {"-6", "route", "add", "default", "via", "fd99::1", "dev", "veth0"});
}

}  // namespace brisdal::hostnet::testutil
