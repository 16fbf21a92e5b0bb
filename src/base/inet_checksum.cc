#include "base/inet_checksum.h"

#include <cstring>

#include "base/big_endian.h"

namespace brisdal {

// Eight bytes at a time: one's-complement addition does not care how the words are
// grouped, and the carries gathered in the upper half are folded at the end.
uint64_t ChecksumAdd(uint64_t sum, ByteView data) {
  const uint8_t* p = data.data();
  size_t n = data.size();
  for (; n >= 4; p += 4, n -= 4) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    sum += __builtin_bswap32(word);
  }
  if (n >= 2) {
    sum += (uint32_t{p[0]} << 8) | p[1];
    p += 2;
    n -= 2;
  }
  if (n == 1) sum += uint32_t{p[0]} << 8;
  return sum;
}

uint16_t ChecksumFold(uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void SetIPv4HeaderChecksum(std::span<uint8_t> header) {
  PutBigEndian<uint16_t>(&header[10], 0);
  PutBigEndian<uint16_t>(&header[10], ChecksumFold(ChecksumAdd(0, header)));
}

uint64_t IPv4PseudoHeaderSum(ByteView ipv4, uint8_t protocol, size_t length) {
  const uint8_t rest[4] = {0, protocol, static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length)};
  return ChecksumAdd(ChecksumAdd(0, ipv4.subspan(12, 8)), ByteView(rest, 4));
}

uint64_t IPv6PseudoHeaderSum(ByteView ipv6, uint8_t protocol, size_t length) {
  const uint8_t rest[8] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                           static_cast<uint8_t>(length >> 8),  static_cast<uint8_t>(length),
                           0, 0, 0, protocol};
  return ChecksumAdd(ChecksumAdd(0, ipv6.subspan(8, 32)), ByteView(rest, 8));
}

}  // namespace brisdal
