/*
 * Writes and reads integers in big-endian order, AppendVarint taking the length from VarintSize
 * and ReadVarint recovering it from the first byte.
 */
#include "core/transport/quic/varint.h"

namespace brisdal::transport::quic {

size_t VarintSize(uint64_t v) {
  if (v < 64) return 1;
  if (v < 16384) return 2;
  if (v < (uint64_t{1} << 30)) return 4;
  return 8;
}

void AppendVarint(Bytes& out, uint64_t v) {
  const size_t n = VarintSize(v);
  // For 300 (0x012c) n is 2, so 0x40 is merged into the first byte, giving 0x41 0x2c.
  const uint8_t prefix = n == 1 ? 0x00 : n == 2 ? 0x40 : n == 4 ? 0x80 : 0xc0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    if (i == 0) b |= prefix;
    out.push_back(b);
  }
}

std::optional<Varint> ReadVarint(ByteView in) {
  if (in.empty()) return std::nullopt;
  // 0x41 has top bits 01, so n is 1 << 1 = 2.
  const size_t n = size_t{1} << (in[0] >> 6);
  if (in.size() < n) return std::nullopt;
  uint64_t v = in[0] & 0x3f;
  for (size_t i = 1; i < n; ++i) v = (v << 8) | in[i];
  return Varint{v, n};
}

}  // namespace brisdal::transport::quic
