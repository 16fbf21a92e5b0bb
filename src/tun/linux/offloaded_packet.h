// What a tun interface opened with IFF_VNET_HDR and segmentation offloads hands over,
// turned back into plain IP packets. Each read returns a virtio_net_hdr and a packet:
// the header says whether the packet's transport checksum is still to be completed (the
// kernel left it to us) and whether the packet is a super-packet of up to 64 KiB that
// stands for several segments of gso_size payload bytes each: TCP over IPv4 or IPv6,
// or UDP over either (a QUIC sender's batch of datagrams). The host then hands the
// interface one such packet where it would hand it dozens, which spares a read (and
// the kernel's per-packet work) for each.
//
// Segments are cut as the kernel would have cut them: the headers repeated, the IP
// length per segment (over IPv4 also the identification, counting up, and the header
// checksum), the transport checksum computed anew; for TCP the sequence number
// advanced, FIN and PSH kept for the last segment and CWR for the first; for UDP the
// datagram's length.
//
// Errors (the packet is then dropped): "tun: offload: %s", naming what is wrong.
// Thread-safety: none; one per reader.
#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/error.h"
#include "tun/linux/packet_headers.h"

namespace brisdal::tun {

// The header before each packet (the kernel's struct virtio_net_hdr, whose header
// does not compile as C++), in the host's byte order as tun uses it by default.
struct VnetHeader {
  uint8_t Flags = 0;
  uint8_t GSOType = 0;
  uint16_t HeaderLength = 0;
  uint16_t GSOSize = 0;
  uint16_t ChecksumStart = 0;
  uint16_t ChecksumOffset = 0;
};
static_assert(sizeof(VnetHeader) == 10);
inline constexpr size_t kVnetHeaderSize = sizeof(VnetHeader);
inline constexpr uint8_t kVnetNeedsChecksum = 1;
// The segmentation types (gso_type); UDP over IPv4 and IPv6 alike is kVnetGSOUDPL4, which
// Linux 6.2 added (VIRTIO_NET_HDR_GSO_UDP_L4: Debian's 6.1 headers lack it).
inline constexpr uint8_t kVnetGSONone = 0, kVnetGSOTCPv4 = 1, kVnetGSOTCPv6 = 4,
                         kVnetGSOUDPL4 = 5, kVnetGSOECN = 0x80;

class OffloadedPacket {
 public:
  // Takes one packet and the header read before it. A plain packet gets its checksum
  // completed in place and is then Next's one packet; a super-packet is cut by Next.
  // packet must stay valid and unchanged until Done().
  Error Start(const VnetHeader& header, std::span<uint8_t> packet);
  bool Done() const { return packet_.empty(); }
  // The length of the packet Next writes next.
  size_t NextSize() const;
  // Writes the next packet into out (at least NextSize() bytes) and returns its length.
  size_t Next(std::span<uint8_t> out);

 private:
  Error startSegments(const VnetHeader& header);

  // The segment's own transport fields: TCP sequence and flags, or UDP length.
  void setTransportFields(uint8_t* transport, size_t len, bool first, bool last) const;

  std::span<uint8_t> packet_;  // empty once every packet was handed out
  bool segmented_ = false;
  PacketHeaders headers_{};  // of a super-packet
  size_t segment_ = 0;       // payload bytes per segment
  size_t offset_ = 0;       // payload bytes already handed out
  uint16_t next_id_ = 0;    // IP identification of the next segment
};

}  // namespace brisdal::tun
