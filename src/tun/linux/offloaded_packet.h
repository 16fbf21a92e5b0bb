// What a tun interface opened with IFF_VNET_HDR and TCP segmentation offload hands
// over, turned back into plain IP packets. Each read returns a virtio_net_hdr and a
// packet: the header says whether the packet's transport checksum is still to be
// completed (the kernel left it to us) and whether the packet is a TCP/IPv4
// super-packet of up to 64 KiB that stands for several segments of gso_size payload
// bytes each. The host's TCP then hands the interface one such packet where it would
// hand it dozens, which spares a read (and the kernel's per-packet work) for each.
//
// Segments are cut as the kernel would have cut them: the headers repeated, the IP
// length, identification and checksum per segment, the TCP sequence number advanced,
// FIN and PSH kept for the last segment and CWR for the first, the TCP checksum
// computed anew.
//
// Errors (the packet is then dropped): "tun: offload: %s", naming what is wrong.
// Thread-safety: none; one per reader.
#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/error.h"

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
inline constexpr uint8_t kVnetGSONone = 0, kVnetGSOTCPv4 = 1, kVnetGSOECN = 0x80;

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

  std::span<uint8_t> packet_;  // empty once every packet was handed out
  bool segmented_ = false;
  size_t headers_ = 0;      // IP and TCP headers of a super-packet
  size_t ip_header_ = 0;    // the IP header's length
  size_t segment_ = 0;      // payload bytes per segment
  size_t offset_ = 0;       // payload bytes already handed out
  uint16_t next_id_ = 0;    // IP identification of the next segment
};

}  // namespace brisdal::tun
