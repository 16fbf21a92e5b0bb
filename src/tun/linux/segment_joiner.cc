#include "tun/linux/segment_joiner.h"

#include <cstring>

#include "base/big_endian.h"
#include "base/inet_checksum.h"

namespace brisdal::tun {
namespace {

constexpr size_t kMaxJoined = 65535;
constexpr uint8_t kAck = 0x10, kPush = 0x08;
constexpr uint16_t kDontFragment = 0x4000;

bool plainTCPSegment(ByteView p, const PacketHeaders& h) {
  const uint8_t* tcp = &p[h.IPHeader];
  return (tcp[13] & ~kPush) == kAck && GetBigEndian<uint16_t>(tcp + 18) == 0;  // no urgent data
}

bool wholeUDPDatagram(ByteView p, const PacketHeaders& h) {
  const uint8_t* udp = &p[h.IPHeader];
  return GetBigEndian<uint16_t>(udp + 4) == p.size() - h.IPHeader &&
         GetBigEndian<uint16_t>(udp + 6) != 0;
}

}  // namespace

SegmentJoiner::SegmentJoiner(bool join_udp) : join_udp_(join_udp) { held_.reserve(kMaxJoined); }

bool SegmentJoiner::joinable(ByteView p, const PacketHeaders& h) const {
  if (!h.BareIP() || h.Headers >= p.size() || !IPLengthMatches(p, h)) return false;
  if (!h.IPv6 && ChecksumFold(ChecksumAdd(0, p.first(kIPv4HeaderSize))) != 0) return false;
  return h.Protocol == kProtocolTCP ? plainTCPSegment(p, h) : join_udp_ && wholeUDPDatagram(p, h);
}

bool SegmentJoiner::continuesIP(ByteView p) const {
  const uint8_t* first = held_.data();
  if (first_.IPv6) {
    return std::memcmp(&p[0], first, 4) == 0 &&  // traffic class, flow label
           std::memcmp(&p[6], first + 6, 34) == 0;  // next header, hop limit, addresses
  }
  const uint16_t id = GetBigEndian<uint16_t>(&p[4]), first_id = GetBigEndian<uint16_t>(first + 4);
  const uint16_t flags = GetBigEndian<uint16_t>(&p[6]);
  // The second packet decides: counting up, or (with don't-fragment) staying.
  const bool may_stay = (flags & kDontFragment) != 0 && segments_ == 1;
  const bool id_ok = fixed_id_ ? id == first_id
                               : id == static_cast<uint16_t>(first_id + segments_) ||
                                     (may_stay && id == first_id);
  return id_ok && p[1] == first[1] &&                    // type of service
         flags == GetBigEndian<uint16_t>(first + 6) &&  // don't-fragment
         p[8] == first[8] &&                             // TTL
         std::memcmp(&p[12], first + 12, 8) == 0;        // addresses
}

bool SegmentJoiner::continuesTransport(ByteView p) const {
  const uint8_t* first = held_.data() + first_.IPHeader;
  const uint8_t* next = p.data() + first_.IPHeader;
  if (std::memcmp(next, first, 4) != 0) return false;  // ports
  if (first_.Protocol == kProtocolUDP) return true;
  return GetBigEndian<uint32_t>(next + 4) == next_seq_ &&
         std::memcmp(next + 8, first + 8, 5) == 0 &&    // ack, header length
         std::memcmp(next + 14, first + 14, 2) == 0 &&  // window
         std::memcmp(next + kTCPHeaderSize, first + kTCPHeaderSize,
                     first_.Headers - first_.IPHeader - kTCPHeaderSize) == 0;  // options
}

bool SegmentJoiner::continues(ByteView p, const PacketHeaders& h, size_t payload) const {
  return !full_ && h.IPv6 == first_.IPv6 && h.Protocol == first_.Protocol &&
         h.Headers == first_.Headers && payload <= segment_ &&
         held_.size() + payload <= kMaxJoined && continuesIP(p) && continuesTransport(p);
}

bool SegmentJoiner::fullAfter(ByteView p, size_t payload) const {
  if (payload < segment_ || held_.size() + segment_ > kMaxJoined) return true;
  if (first_.Protocol == kProtocolUDP) return segments_ == kMaxJoinedDatagrams;
  return (p[first_.IPHeader + 13] & kPush) != 0;
}

// The checksum is checked last: it is the one check that reads the whole packet, and a
// packet that does not continue what is held is refused first, sent after it, and
// looked at again.
bool SegmentJoiner::Add(ByteView p, const PacketHeaders& h) {
  if (!joinable(p, h)) return false;
  const size_t payload = p.size() - h.Headers;
  if (segments_ > 0 && !continues(p, h, payload)) return false;
  if (!TransportChecksumValid(p, h)) return false;
  if (segments_ == 0) {
    held_.assign(p.begin(), p.end());
    first_ = h;
    segment_ = payload;
    fixed_id_ = false;
  } else {
    fixed_id_ = fixed_id_ || (!h.IPv6 && GetBigEndian<uint16_t>(&p[4]) ==
                                              GetBigEndian<uint16_t>(&held_[4]));
    held_.insert(held_.end(), p.begin() + static_cast<ptrdiff_t>(h.Headers), p.end());
  }
  ++segments_;
  if (h.Protocol == kProtocolTCP) {
    const uint8_t* tcp = &p[h.IPHeader];
    next_seq_ = GetBigEndian<uint32_t>(tcp + 4) + static_cast<uint32_t>(payload);
    if (tcp[13] & kPush) held_[h.IPHeader + 13] |= kPush;
  }
  full_ = fullAfter(p, payload);
  return true;
}

VnetHeader SegmentJoiner::Header() const {
  if (segments_ < 2) return {};
  const bool tcp = first_.Protocol == kProtocolTCP;
  return {.Flags = kVnetNeedsChecksum,
          .GSOType = !tcp ? kVnetGSOUDPL4 : first_.IPv6 ? kVnetGSOTCPv6 : kVnetGSOTCPv4,
          .HeaderLength = static_cast<uint16_t>(first_.Headers),
          .GSOSize = static_cast<uint16_t>(segment_),
          .ChecksumStart = static_cast<uint16_t>(first_.IPHeader),
          .ChecksumOffset = static_cast<uint16_t>(first_.ChecksumOffset())};
}

// A super-packet's transport checksum field holds the pseudo-header's sum over the
// whole transport length, not complemented: the kernel adds each segment's bytes to it.
ByteView SegmentJoiner::Packet() {
  if (segments_ < 2) return held_;
  SetIPLength(held_, first_);
  uint8_t* transport = &held_[first_.IPHeader];
  if (first_.Protocol == kProtocolUDP) {
    PutBigEndian<uint16_t>(transport + 4, static_cast<uint16_t>(held_.size() - first_.IPHeader));
  }
  PutBigEndian<uint16_t>(transport + first_.ChecksumOffset(),
                         static_cast<uint16_t>(~ChecksumFold(PseudoHeaderSum(held_, first_))));
  return held_;
}

void SegmentJoiner::Clear() {
  held_.clear();
  segments_ = 0;
  full_ = false;
}

}  // namespace brisdal::tun
