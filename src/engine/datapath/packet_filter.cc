#include "engine/datapath/packet_filter.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/big_endian.h"
#include "base/inet_checksum.h"

namespace brisdal::engine {
namespace {

IPAddr v4At(ByteView p, size_t off) { return IPAddr::V4(p[off], p[off + 1], p[off + 2], p[off + 3]); }

IPAddr v6At(ByteView p, size_t off) {
  std::array<uint8_t, 16> b{};
  std::memcpy(b.data(), p.data() + off, b.size());
  return IPAddr::V6(b);
}

}  // namespace

TunnelPacketMeta parseTunnelPacketMeta(ByteView packet) {
  TunnelPacketMeta meta;
  meta.Length = packet.size();
  if (packet.empty()) return meta;
  meta.Version = packet[0] >> 4;
  if (meta.Version == 4 && packet.size() >= 20) {
    meta.Src = v4At(packet, 12);
    meta.Dst = v4At(packet, 16);
    meta.Protocol = packet[9];
  } else if (meta.Version == 6 && packet.size() >= 40) {
    meta.Src = v6At(packet, 8);
    meta.Dst = v6At(packet, 24);
    meta.Protocol = packet[6];
  }
  return meta;
}

std::string_view DropReasonText(DropReason reason) {
  switch (reason) {
    case DropReason::kNone: return "";
    case DropReason::kEmpty: return "empty";
    case DropReason::kNonIPv4: return "non_ipv4";
    case DropReason::kIPv4TooShort: return "ipv4_too_short";
    case DropReason::kMissingExpectedSrc: return "missing_expected_src";
    case DropReason::kSpoofedSource: return "spoofed_source";
  }
  return "";
}

ForwardVerdict shouldForwardTunnelPacket(ByteView packet, const IPAddr& expected_src) {
  if (packet.empty()) return {false, DropReason::kEmpty};
  if ((packet[0] >> 4) != 4) return {false, DropReason::kNonIPv4};
  if (packet.size() < 20) return {false, DropReason::kIPv4TooShort};
  const IPAddr expected = expected_src.Unmap();
  if (!expected.Is4()) return {false, DropReason::kMissingExpectedSrc};
  if (std::memcmp(packet.data() + 12, expected.Bytes().data(), 4) != 0) {
    return {false, DropReason::kSpoofedSource};
  }
  return {true, DropReason::kNone};
}

void setICMPChecksum(std::span<uint8_t> packet) {
  packet[22] = packet[23] = 0;
  PutBigEndian<uint16_t>(&packet[22], ChecksumFold(ChecksumAdd(0, packet.subspan(20))));
}

Bytes buildICMPv4FragNeeded(ByteView dropped, int mtu) {
  if (dropped.size() < 20 || (dropped[0] >> 4) != 4) return {};
  const size_t header_len = size_t(dropped[0] & 0x0f) * 4;
  if (header_len < 20 || header_len > dropped.size()) return {};
  const size_t quoted = std::min(dropped.size(), header_len + 8);
  Bytes out(28 + quoted, 0);
  std::span<uint8_t> p(out);
  p[0] = 0x45;
  PutBigEndian<uint16_t>(&p[2], static_cast<uint16_t>(out.size()));
  p[8] = 64;
  p[9] = 1;
  std::memcpy(&p[12], dropped.data() + 16, 4);  // back from where the packet went
  std::memcpy(&p[16], dropped.data() + 12, 4);  // to its sender
  p[20] = 3;
  p[21] = 4;
  PutBigEndian<uint16_t>(&p[26], static_cast<uint16_t>(mtu));
  std::memcpy(&p[28], dropped.data(), quoted);
  SetIPv4HeaderChecksum(p.first(20));
  setICMPChecksum(p);
  return out;
}

}  // namespace brisdal::engine
