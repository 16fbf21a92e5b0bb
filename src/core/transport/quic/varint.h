// QUIC variable-length integers (RFC 9000 §16): 1, 2, 4 or 8 bytes, the top two bits
// of the first byte giving the length. HTTP/3 frames and datagram prefixes use them.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace brisdal::transport::quic {

inline constexpr uint64_t kMaxVarint = (uint64_t{1} << 62) - 1;

// How many bytes v takes (v <= kMaxVarint).
size_t VarintSize(uint64_t v);

// Appends v to out.
void AppendVarint(Bytes& out, uint64_t v);

struct Varint {
  uint64_t Value = 0;
  size_t Size = 0;  // bytes it took
};

// The integer at the start of in; std::nullopt when in is too short for it.
std::optional<Varint> ReadVarint(ByteView in);

}  // namespace brisdal::transport::quic
