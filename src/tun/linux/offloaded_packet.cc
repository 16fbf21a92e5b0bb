/*
 * Start checks one record and either completes its checksum in place or notes where the headers
 * end, the segment size and the first IP identification. Next then builds each packet in the
 * caller's buffer from the untouched original headers and the slice of payload at offset_. An
 * empty packet_ means nothing is left, so Start clears it before its checks and a rejected record
 * reads as done. Callers run Start, then Next until Done.
 */
#include "tun/linux/offloaded_packet.h"

#include <algorithm>
#include <cstring>

#include "base/big_endian.h"
#include "base/errorf.h"
#include "base/inet_checksum.h"

namespace brisdal::tun {
namespace {

constexpr uint8_t kProtocolTCP = 6;
constexpr uint8_t kTCPFin = 0x01, kTCPPush = 0x08, kTCPCwr = 0x80;
constexpr size_t kTCPSeqAt = 4, kTCPFlagsAt = 13, kTCPChecksumAt = 16;

Error offloadError(std::string_view what) { return Errorf("tun: offload: %s", what); }

}  // namespace

Error OffloadedPacket::Start(const VnetHeader& header, std::span<uint8_t> packet) {
  packet_ = {};
  segmented_ = false;
  if (packet.empty()) return offloadError("empty packet");
  // ECN is a flag on top of the type: 0x81 still means TCP/IPv4.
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
    // This bounds start too, as at is never below it; size_t keeps the sum of two 16-bit values
    // from wrapping.
    if (at + 2 > packet.size()) return offloadError("checksum beyond the packet");
    PutBigEndian<uint16_t>(&packet[at],
                           ChecksumFold(ChecksumAdd(0, ByteView(packet).subspan(start))));
  }
  packet_ = packet;
  return Error();
}

Error OffloadedPacket::startSegments(const VnetHeader& header) {
  if ((header.GSOType & ~kVnetGSOECN) != kVnetGSOTCPv4) {
    return offloadError("not a TCP/IPv4 super-packet");
  }
  if (header.GSOSize == 0) return offloadError("segment size 0");
  const std::span<uint8_t> p = packet_;
  if (p.size() < 20 || (p[0] >> 4) != 4 || p[9] != kProtocolTCP) {
    return offloadError("not a TCP/IPv4 packet");
  }
  ip_header_ = size_t{p[0] & 0x0fu} * 4;
  if (ip_header_ < 20 || ip_header_ + 20 > p.size()) return offloadError("truncated headers");
  // The high four bits count 32-bit words: 0x80 gives 8 * 4 = 32 bytes.
  const size_t tcp_header = size_t{p[ip_header_ + 12]} / 16 * 4;
  headers_ = ip_header_ + tcp_header;
  // At least one payload byte must remain, so Next never cuts an empty segment.
  if (tcp_header < 20 || headers_ >= p.size()) return offloadError("truncated headers");
  segment_ = header.GSOSize;
  offset_ = 0;
  next_id_ = GetBigEndian<uint16_t>(&p[4]);
  return Error();
}

size_t OffloadedPacket::NextSize() const {
  if (!segmented_) return packet_.size();
  return headers_ + std::min(segment_, packet_.size() - headers_ - offset_);
}

size_t OffloadedPacket::Next(std::span<uint8_t> out) {
  if (!segmented_) {
    const size_t n = packet_.size();
    std::memcpy(out.data(), packet_.data(), n);
    packet_ = {};
    return n;
  }
  const size_t payload = packet_.size() - headers_;
  // A payload of 3000 with segment_ 1400 goes out as 1400, 1400 and 200.
  const size_t len = std::min(segment_, payload - offset_);
  const bool first = offset_ == 0, last = offset_ + len == payload;
  uint8_t* ip = out.data();
  uint8_t* tcp = ip + ip_header_;
  std::memcpy(ip, packet_.data(), headers_);
  std::memcpy(ip + headers_, packet_.data() + headers_ + offset_, len);

  PutBigEndian<uint16_t>(ip + 2, static_cast<uint16_t>(headers_ + len));
  PutBigEndian<uint16_t>(ip + 4, next_id_++);
  // The sum covers the length and identification, so it follows both.
  SetIPv4HeaderChecksum(std::span<uint8_t>(ip, ip_header_));

  // The copied header holds the super-packet's first sequence number, so the whole offset_ is
  // added each time, modulo 2^32.
  PutBigEndian<uint32_t>(tcp + kTCPSeqAt,
                         GetBigEndian<uint32_t>(tcp + kTCPSeqAt) + static_cast<uint32_t>(offset_));
  if (!last) tcp[kTCPFlagsAt] &= static_cast<uint8_t>(~(kTCPFin | kTCPPush));
  if (!first) tcp[kTCPFlagsAt] &= static_cast<uint8_t>(~kTCPCwr);
  const size_t tcp_len = headers_ - ip_header_ + len;
  const uint64_t sum = IPv4PseudoHeaderSum(ByteView(ip, ip_header_), kProtocolTCP, tcp_len);
  // The old checksum must not enter the new sum.
  PutBigEndian<uint16_t>(tcp + kTCPChecksumAt, 0);
  PutBigEndian<uint16_t>(tcp + kTCPChecksumAt,
                         ChecksumFold(ChecksumAdd(sum, ByteView(tcp, tcp_len))));

  offset_ += len;
  if (last) packet_ = {};
  return headers_ + len;
}

}  // namespace brisdal::tun
