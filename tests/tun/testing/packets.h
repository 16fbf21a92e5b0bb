// IPv4 packets built and read by hand for tests of the tunnel device: UDP datagrams and
// ICMP messages with correct header checksums.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/ip_addr.h"

namespace brisdal::testutil {

inline constexpr uint8_t kProtoICMP = 1;
inline constexpr uint8_t kProtoUDP = 17;
inline constexpr size_t kIPv4HeaderSize = 20;

inline uint16_t InternetChecksum(ByteView data) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < data.size(); i += 2) sum += uint32_t{data[i]} << 8 | data[i + 1];
  if (data.size() % 2 != 0) sum += uint32_t{data.back()} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

inline void PutU16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

inline uint16_t GetU16(ByteView b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

// An IPv4 header (no options, don't-fragment set) followed by payload.
inline Bytes IPv4Packet(IPAddr src, IPAddr dst, uint8_t protocol, ByteView payload) {
  Bytes p(kIPv4HeaderSize + payload.size());
  p[0] = 0x45;
  PutU16(p, 2, static_cast<uint16_t>(p.size()));
  PutU16(p, 6, 0x4000);
  p[8] = 64;
  p[9] = protocol;
  for (int i = 0; i < 4; ++i) {
    p[12 + i] = src.Bytes()[i];
    p[16 + i] = dst.Bytes()[i];
  }
  PutU16(p, 10, InternetChecksum(ByteView(p.data(), kIPv4HeaderSize)));
  std::copy(payload.begin(), payload.end(), p.begin() + kIPv4HeaderSize);
  return p;
}

// A UDP datagram without checksum (allowed over IPv4).
inline Bytes UDPv4(IPAddr src, uint16_t sport, IPAddr dst, uint16_t dport, std::string_view data) {
  Bytes udp(8 + data.size());
  PutU16(udp, 0, sport);
  PutU16(udp, 2, dport);
  PutU16(udp, 4, static_cast<uint16_t>(udp.size()));
  std::copy(data.begin(), data.end(), udp.begin() + 8);
  return IPv4Packet(src, dst, kProtoUDP, udp);
}

struct UDPDatagram {
  IPAddr src;
  IPAddr dst;
  uint16_t sport = 0;
  uint16_t dport = 0;
  std::string data;
};

// The datagram in an IPv4 packet without options; nullopt for anything else.
inline std::optional<UDPDatagram> ParseUDPv4(ByteView p) {
  if (p.size() < kIPv4HeaderSize + 8 || p[0] != 0x45 || p[9] != kProtoUDP) return std::nullopt;
  const ByteView udp = p.subspan(kIPv4HeaderSize);
  return UDPDatagram{IPAddr::V4(p[12], p[13], p[14], p[15]), IPAddr::V4(p[16], p[17], p[18], p[19]),
                     GetU16(udp, 0), GetU16(udp, 2), std::string(AsText(udp.subspan(8)))};
}

// "Fragmentation needed" (type 3, code 4) from router to the sender of original, with
// the next-hop MTU, quoting the original's header and first 8 bytes.
inline Bytes ICMPFragNeeded(IPAddr router, ByteView original, uint16_t mtu) {
  Bytes icmp(8 + kIPv4HeaderSize + 8);
  icmp[0] = 3;
  icmp[1] = 4;
  PutU16(icmp, 6, mtu);
  std::copy_n(original.begin(), kIPv4HeaderSize + 8, icmp.begin() + 8);
  PutU16(icmp, 2, InternetChecksum(icmp));
  const IPAddr sender = IPAddr::V4(original[12], original[13], original[14], original[15]);
  return IPv4Packet(router, sender, kProtoICMP, icmp);
}

}  // namespace brisdal::testutil
