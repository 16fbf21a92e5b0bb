#include "tun/linux/segment_joiner.h"

#include <cstring>

#include "base/big_endian.h"
#include "base/inet_checksum.h"

namespace brisdal::tun {
namespace {

constexpr size_t kIPHeader = 20;  // segments with IP options are not joined
constexpr size_t kMaxJoined = 65535;
constexpr uint8_t kProtocolTCP = 6;
constexpr uint8_t kAck = 0x10, kPush = 0x08;

// The TCP header's length when packet is an unfragmented TCP/IPv4 segment without IP
// options, whose IP length is its size, carrying payload with ACK (and perhaps PSH)
// alone set; else 0.
size_t joinableTCPHeader(ByteView p) {
  if (p.size() < kIPHeader + 20 || p[0] != 0x45 || p[9] != kProtocolTCP) return 0;
  if (GetBigEndian<uint16_t>(&p[2]) != p.size() || (GetBigEndian<uint16_t>(&p[6]) & 0x3fff) != 0)
    return 0;  // MF, offset
  const size_t tcp = size_t{p[kIPHeader + 12]} / 16 * 4;
  const uint8_t flags = p[kIPHeader + 13];
  if (tcp < 20 || kIPHeader + tcp >= p.size() || (flags & ~kPush) != kAck) return 0;
  return GetBigEndian<uint16_t>(&p[kIPHeader + 18]) == 0 ? tcp : 0;  // no urgent data
}

}  // namespace

SegmentJoiner::SegmentJoiner() { held_.reserve(kMaxJoined); }

bool SegmentJoiner::continues(ByteView p, size_t payload) const {
  const uint8_t* first = held_.data();
  const uint8_t* tcp = p.data() + kIPHeader;
  return !full_ && payload <= segment_ && held_.size() + payload <= kMaxJoined &&
         p.size() - payload == headers_ && p[1] == first[1] &&  // type of service
         GetBigEndian<uint16_t>(&p[4]) ==
             static_cast<uint16_t>(GetBigEndian<uint16_t>(&first[4]) + segments_) &&
         GetBigEndian<uint16_t>(&p[6]) == GetBigEndian<uint16_t>(&first[6]) &&
         p[8] == first[8] &&                             // DF, TTL
         std::memcmp(&p[12], &first[12], 8) == 0 &&      // addresses
         std::memcmp(tcp, first + kIPHeader, 4) == 0 &&  // ports
         GetBigEndian<uint32_t>(tcp + 4) == next_seq_ &&
         std::memcmp(tcp + 8, first + kIPHeader + 8, 5) == 0 &&    // ack, header length
         std::memcmp(tcp + 14, first + kIPHeader + 14, 2) == 0 &&  // window
         std::memcmp(tcp + 20, first + kIPHeader + 20, headers_ - kIPHeader - 20) == 0;
}

bool SegmentJoiner::Add(ByteView p) {
  const size_t tcp = joinableTCPHeader(p);
  if (tcp == 0) return false;
  const size_t payload = p.size() - kIPHeader - tcp;
  if (segments_ == 0) {
    held_.assign(p.begin(), p.end());
    headers_ = kIPHeader + tcp;
    segment_ = payload;
  } else {
    if (!continues(p, payload)) return false;
    held_.insert(held_.end(), p.begin() + static_cast<ptrdiff_t>(headers_), p.end());
  }
  ++segments_;
  next_seq_ = GetBigEndian<uint32_t>(&p[kIPHeader + 4]) + static_cast<uint32_t>(payload);
  const bool push = (p[kIPHeader + 13] & kPush) != 0;
  if (push) held_[kIPHeader + 13] |= kPush;
  full_ = push || payload < segment_ || held_.size() + segment_ > kMaxJoined;
  return true;
}

VnetHeader SegmentJoiner::Header() const {
  if (segments_ < 2) return {};
  return {.Flags = kVnetNeedsChecksum,
          .GSOType = kVnetGSOTCPv4,
          .HeaderLength = static_cast<uint16_t>(headers_),
          .GSOSize = static_cast<uint16_t>(segment_),
          .ChecksumStart = static_cast<uint16_t>(kIPHeader),
          .ChecksumOffset = 16};
}

// A super-packet's TCP checksum field holds the pseudo-header's sum over the whole TCP
// length, not complemented: the kernel adds each segment's bytes to it.
ByteView SegmentJoiner::Packet() {
  if (segments_ < 2) return held_;
  uint8_t* ip = held_.data();
  PutBigEndian<uint16_t>(ip + 2, static_cast<uint16_t>(held_.size()));
  SetIPv4HeaderChecksum(std::span<uint8_t>(ip, kIPHeader));
  const uint64_t sum =
      IPv4PseudoHeaderSum(ByteView(ip, kIPHeader), kProtocolTCP, held_.size() - kIPHeader);
  PutBigEndian<uint16_t>(ip + kIPHeader + 16, static_cast<uint16_t>(~ChecksumFold(sum)));
  return held_;
}

void SegmentJoiner::Clear() {
  held_.clear();
  segments_ = 0;
  full_ = false;
}

}  // namespace brisdal::tun
