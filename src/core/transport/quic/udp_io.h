// The UDP socket of a QUIC endpoint and the system calls of its data path, one
// implementation per platform (linux/udp_io.cc, windows/udp_io.cc).
//
// Linux receives a run of packets from one sender in one call (UDP GRO) and sends a
// run of equal-sized packets in one (UDP segmentation offload). Windows has neither
// here: one datagram per call, and SendRun refuses every run, which makes the batch
// send packet by packet (send_batch.h). Windows also reports an ICMP port
// unreachable as a failed receive on the socket; that report is switched off, so a
// server's socket is not stopped by a client that went away.
//
// Thread-safety: the endpoint's I/O thread owns the socket.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/error.h"
#include "core/transport/native_socket.h"

namespace brisdal::transport::quic {

// A non-blocking UDP socket of family with Don't Fragment (path_mtu.h) and large
// buffers. Errors: OpenSocket's, SetDontFragment's.
Result<OwnedSocket> OpenUDPSocket(int family);

struct Received {
  enum class Outcome {
    kDatagram,      // size bytes in packets of segment bytes (the last may be shorter)
    kDrained,       // nothing waiting, or a failure left to QUIC's timers
    kPathTooSmall,  // a router reported the path too small for a packet sent before
  };
  Outcome outcome = Outcome::kDrained;
  size_t size = 0;
  size_t segment = 0;
};

// The next datagram waiting on s, its sender in from.
Received ReceiveDatagram(NativeSocket s, uint8_t* buf, size_t cap, SocketAddress& from);

// Sends one packet to to (null: the connected peer). False when the path cannot carry
// it; any other failure loses the packet, as a full socket buffer would.
bool SendDatagram(NativeSocket s, const sockaddr* to, uint32_t to_len, ByteView packet);

enum class RunOutcome {
  kSent,     // or lost like a single packet
  kRefused,  // no segmentation offload, or a segment beyond the path MTU: send each
  kTooBig,   // the path cannot carry the segments: send each to learn the new MTU
};

// Sends run, packets of segment bytes (the last may be shorter), in one call.
RunOutcome SendRun(NativeSocket s, const sockaddr* to, uint32_t to_len, ByteView run,
                   size_t segment);

}  // namespace brisdal::transport::quic
