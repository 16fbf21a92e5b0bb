#include "tun/linux/offloaded_packet.h"

#include <algorithm>
#include <cstring>

#include "base/big_endian.h"
#include "base/errorf.h"
#include "base/inet_checksum.h"

namespace brisdal::tun {
namespace {

constexpr uint8_t kTCPFin = 0x01, kTCPPush = 0x08, kTCPCwr = 0x80;
constexpr size_t kTCPSeqAt = 4, kTCPFlagsAt = 13, kUDPLengthAt = 4;

Error offloadError(std::string_view what) { return Errorf("tun: offload: %s", what); }

// Whether headers are what a super-packet of the segmentation type gso carries.
bool matchesType(uint8_t gso, const PacketHeaders& h) {
  switch (gso) {
    case kVnetGSOTCPv4: return !h.IPv6 && h.Protocol == kProtocolTCP;
    case kVnetGSOTCPv6: return h.IPv6 && h.Protocol == kProtocolTCP;
    case kVnetGSOUDPL4: return h.Protocol == kProtocolUDP;
    default: return false;
  }
}

}  // namespace

Error OffloadedPacket::Start(const VnetHeader& header, std::span<uint8_t> packet) {
  packet_ = {};
  segmented_ = false;
  if (packet.empty()) return offloadError("empty packet");
  const uint8_t gso = header.GSOType & ~kVnetGSOECN;
  if (gso != kVnetGSONone) {
    packet_ = packet;
    if (Error err = startSegments(header)) {
      packet_ = {};
      return err;
    }
    segmented_ = true;
    return Error();
  }
  if (header.Flags & kVnetNeedsChecksum) {
    // The checksum field holds the pseudo-header's sum; what follows ChecksumStart is
    // summed over it.
    const size_t start = header.ChecksumStart, at = start + header.ChecksumOffset;
    if (at + 2 > packet.size()) return offloadError("checksum beyond the packet");
    StoreChecksum(&packet[at], ChecksumAdd(0, ByteView(packet).subspan(start)));
  }
  packet_ = packet;
  return Error();
}

Error OffloadedPacket::startSegments(const VnetHeader& header) {
  const uint8_t gso = header.GSOType & ~kVnetGSOECN;
  if (gso != kVnetGSOTCPv4 && gso != kVnetGSOTCPv6 && gso != kVnetGSOUDPL4) {
    return offloadError(Sprintf("segmentation type %d not offered", gso));
  }
  if (header.GSOSize == 0) return offloadError("segment size 0");
  const std::optional<PacketHeaders> h = ParseHeaders(packet_);
  if (!h) return offloadError("truncated or unknown headers");
  if (!matchesType(gso, *h)) return offloadError("headers of another segmentation type");
  if (h->Headers >= packet_.size()) return offloadError("headers without payload");
  headers_ = *h;
  segment_ = header.GSOSize;
  offset_ = 0;
  next_id_ = h->IPv6 ? 0 : GetBigEndian<uint16_t>(&packet_[4]);
  return Error();
}

size_t OffloadedPacket::NextSize() const {
  if (!segmented_) return packet_.size();
  return headers_.Headers + std::min(segment_, packet_.size() - headers_.Headers - offset_);
}

size_t OffloadedPacket::Next(std::span<uint8_t> out) {
  if (!segmented_) {
    const size_t n = packet_.size();
    std::memcpy(out.data(), packet_.data(), n);
    packet_ = {};
    return n;
  }
  const size_t headers = headers_.Headers, payload = packet_.size() - headers;
  const size_t len = std::min(segment_, payload - offset_);
  const bool first = offset_ == 0, last = offset_ + len == payload;
  const std::span<uint8_t> segment = out.first(headers + len);
  std::memcpy(segment.data(), packet_.data(), headers);
  std::memcpy(segment.data() + headers, packet_.data() + headers + offset_, len);

  if (!headers_.IPv6) PutBigEndian<uint16_t>(&segment[4], next_id_++);
  SetIPLength(segment, headers_);
  setTransportFields(&segment[headers_.IPHeader], len, first, last);
  SetTransportChecksum(segment, headers_);

  offset_ += len;
  if (last) packet_ = {};
  return segment.size();
}

void OffloadedPacket::setTransportFields(uint8_t* transport, size_t len, bool first,
                                         bool last) const {
  if (headers_.Protocol == kProtocolUDP) {
    PutBigEndian<uint16_t>(transport + kUDPLengthAt, static_cast<uint16_t>(kUDPHeaderSize + len));
    return;
  }
  PutBigEndian<uint32_t>(transport + kTCPSeqAt, GetBigEndian<uint32_t>(transport + kTCPSeqAt) +
                                                    static_cast<uint32_t>(offset_));
  if (!last) transport[kTCPFlagsAt] &= static_cast<uint8_t>(~(kTCPFin | kTCPPush));
  if (!first) transport[kTCPFlagsAt] &= static_cast<uint8_t>(~kTCPCwr);
}

}  // namespace brisdal::tun
