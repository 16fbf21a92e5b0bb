#include "base/inet_checksum.h"

#include <bit>
#include <cstring>

#include "base/big_endian.h"

namespace brisdal {

// The piece is summed as words in the host's byte order, 16 bytes a step in two
// independent sums (no byte swap per word, no chain of dependent additions):
// one's-complement addition does not care how the words are grouped, and the sum of
// byte-swapped words is the byte-swapped sum (RFC 1071, 2.B), so on a little-endian
// host the piece's sum is folded to 16 bits and swapped once.
uint64_t ChecksumAdd(uint64_t sum, ByteView data) {
  const uint8_t* p = data.data();
  size_t n = data.size();
  uint64_t a = 0, b = 0;
  for (; n >= 16; p += 16, n -= 16) {
    uint64_t x, y;
    std::memcpy(&x, p, 8);
    std::memcpy(&y, p + 8, 8);
    a += (x & 0xffffffff) + (x >> 32);
    b += (y & 0xffffffff) + (y >> 32);
  }
  for (; n >= 4; p += 4, n -= 4) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    a += word;
  }
  if (n >= 2) {
    uint16_t word;
    std::memcpy(&word, p, 2);
    b += word;
    p += 2;
    n -= 2;
  }
  if (n == 1) {  // the high byte of a big-endian word padded with a zero byte
    const uint8_t last[2] = {p[0], 0};
    uint16_t word;
    std::memcpy(&word, last, 2);
    a += word;
  }
  uint64_t piece = a + b;
  while (piece >> 16) piece = (piece & 0xffff) + (piece >> 16);
  const auto folded = static_cast<uint16_t>(piece);
  return sum + (std::endian::native == std::endian::big ? folded : __builtin_bswap16(folded));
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
