// The offloads a tun interface is asked for (TUNSETOFFLOAD): checksums left to us, TCP
// segmentation over IPv4 and IPv6, and UDP segmentation, which kernels before Linux 6.2
// refuse. Such a kernel still gets the others: the interface then works as it did
// before it offered UDP segmentation (the kernel cuts the host's UDP super-packets
// before handing them over, and takes none from us).
//
// Errors: the kernel's refusal of the offloads without UDP segmentation: its errno's text.
// Thread-safety: pure, but for what set does.
#pragma once

#include <functional>

#include "base/error.h"

namespace brisdal::tun {

// TUN_F_USO4 and TUN_F_USO6 of Linux 6.2's linux/if_tun.h (Debian's 6.1 headers lack
// them); the kernel takes the two only together.
inline constexpr unsigned kTunUSO4 = 0x20, kTunUSO6 = 0x40;

struct TunOffloads {
  unsigned Flags = 0;  // as the kernel took them
  bool UDP = false;    // UDP segmentation is among them
  int UDPRefusal = 0;  // the errno of the kernel's refusal of UDP segmentation, or 0
};

// set: TUNSETOFFLOAD on the interface's descriptor, returning 0 or the errno.
Result<TunOffloads> NegotiateOffloads(const std::function<int(unsigned)>& set);

}  // namespace brisdal::tun
