// The other way of offloaded_packet.h: packets of one flow, each following the last,
// joined into one super-packet that the kernel takes with one
// write and passes through its stack as one packet (the receiving host's TCP, or a
// forwarding path, handles it as it handles what its own network card joined; a UDP
// socket gets the datagrams one by one unless it asked for them joined). It joins TCP
// segments over IPv4 and IPv6 and, where the kernel takes UDP super-packets, UDP
// datagrams over either.
//
// A packet joins what is held when it continues it exactly as the kernel's own joining
// (GRO) asks, and never what the kernel would refuse to join:
//   - IP: no IPv4 options or IPv6 extension headers, no fragment, the length field
//     exactly the packet's, IPv4's header checksum right; the same addresses, type of service (traffic class and flow
//     label), TTL (hop limit) and don't-fragment; over IPv4 the next identification, or,
//     with don't-fragment, the same one throughout;
//   - TCP: the same ports, the next sequence number, the same acknowledgement, window
//     and options, only ACK (and PSH on the last) set, no urgent data;
//   - UDP: the same ports, a checksum (none is refused), the UDP length the packet's;
//     at most kMaxJoinedDatagrams;
//   - a transport checksum that is right: the kernel does not check a super-packet's
//     again, so a packet damaged before it reached the tunnel goes on its own, for the
//     kernel to drop;
//   - a payload no longer than the first's. A shorter one ends the joining (the last
//     segment), and so do a PSH and the 64 KiB limit.
// Anything else is written on its own. flow_joiner.h keeps one of these per flow.
//
// Thread-safety: none; the device's write lock guards it.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "tun/linux/offloaded_packet.h"
#include "tun/linux/packet_headers.h"

namespace brisdal::tun {

// The kernel joins no more datagrams than this, and older kernels take no UDP
// super-packet of more.
inline constexpr size_t kMaxJoinedDatagrams = 64;

class SegmentJoiner {
 public:
  // join_udp: whether UDP datagrams are joined too (the kernel takes UDP super-packets
  // from Linux 6.2 on, where the interface takes the UDP offloads).
  explicit SegmentJoiner(bool join_udp);

  // Takes packet, whose headers ParseHeaders found, into what is held (starting it
  // when nothing is); false when the packet cannot join, and nothing changed.
  bool Add(ByteView packet, const PacketHeaders& headers);
  bool Empty() const { return segments_ == 0; }
  // No further segment can join.
  bool Full() const { return full_; }
  // What is held, as one record for the kernel: its header and packet. One segment
  // goes as it came; more as a super-packet whose transport checksum the kernel
  // completes.
  VnetHeader Header() const;
  ByteView Packet();
  void Clear();

 private:
  // Whether packet could join anything at all.
  bool joinable(ByteView packet, const PacketHeaders& h) const;
  bool continues(ByteView packet, const PacketHeaders& h, size_t payload) const;
  bool continuesIP(ByteView packet) const;
  bool continuesTransport(ByteView packet) const;
  // Whether held_ can take nothing more after a segment of payload bytes.
  bool fullAfter(ByteView packet, size_t payload) const;

  const bool join_udp_;
  Bytes held_;             // the first segment's headers, then every payload
  PacketHeaders first_{};  // the first segment's headers
  size_t segment_ = 0;     // the first segment's payload
  size_t segments_ = 0;
  bool full_ = false;
  bool fixed_id_ = false;  // IPv4 with don't-fragment whose identification stays
  uint32_t next_seq_ = 0;  // TCP
};

}  // namespace brisdal::tun
