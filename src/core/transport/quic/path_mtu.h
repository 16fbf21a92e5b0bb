// QUIC sockets and the system's path MTU.
//
// QUIC packets must never be fragmented by IP (RFC 9000 section 14): every QUIC
// socket sets Don't Fragment in the "probe" mode (IP_PMTUDISC_PROBE,
// IPV6_PMTUDISC_PROBE). In that mode the kernel refuses locally (EMSGSIZE) only what
// exceeds the outgoing interface's MTU and still sends packets above a path MTU that
// a router reported; it records the router's value, which IP_MTU reads. We take
// the ceiling from there ourselves, so that a report below QUIC's 1,200 bytes is
// ignored as RFC 9000 section 14.2.1 asks. (In the "do" mode the kernel would
// enforce any reported value down to 552 bytes, and one such report, forged or not,
// would make every full-sized QUIC packet fail for ten minutes.)
//
// Windows (windows/path_mtu.cc) has the same options and modes; where the system
// does not take IP_MTU_DISCOVER (Windows before 10 1703, Wine), Don't Fragment is set
// with IP_DONTFRAGMENT (IPV6_DONTFRAG), which enforces what a router reported as the
// "do" mode does. KernelMaxUDPPayload then reports 0 where IP_MTU cannot be read.
//
// Thread-safety: pure functions over sockets the caller owns.
#pragma once

#include <cstddef>

#include "base/error.h"
#include "core/transport/native_socket.h"

namespace brisdal::transport::quic {

// Sets Don't Fragment (probe mode) on a UDP socket of family.
// Errors: "setsockopt IP_MTU_DISCOVER: %s" (IPV6_MTU_DISCOVER for IPv6).
Error SetDontFragment(NativeSocket s, int family);

// The system's path MTU of a socket connected to a host of family v6 or not (IP_MTU,
// IPV6_MTU); 0 when it cannot say.
size_t SocketPathMTU(NativeSocket connected, bool v6);

// The largest UDP payload the kernel lets leave towards remote now: its path MTU
// (the interface's, or less once a router reported less) less the IP and UDP
// headers; 0 when the kernel cannot say. connected, when not kNoSocket, is a socket
// already connected to remote (its own route is asked); otherwise a socket is
// connected to remote for the question.
size_t KernelMaxUDPPayload(const SocketAddress& remote, NativeSocket connected);

}  // namespace brisdal::transport::quic
