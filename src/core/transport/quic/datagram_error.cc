#include "core/transport/quic/datagram_error.h"

#include <algorithm>

#include "core/transport/quic/varint.h"

namespace brisdal::transport::quic {
namespace {

// A short-header packet: flags byte, the DCID, up to 4 bytes of packet number; then
// the AEAD tag.
constexpr size_t kShortHeaderFixed = 1 + 4;
constexpr size_t kAEADTag = 16;
// A DATAGRAM frame with a length: its type byte and the length varint.
constexpr size_t kFrameType = 1;

}  // namespace

size_t MaxDatagramPayload(size_t max_udp_payload, size_t dcid_len, uint64_t peer_max_frame) {
  const size_t overhead = kShortHeaderFixed + dcid_len + kAEADTag;
  if (max_udp_payload <= overhead) return 0;
  const uint64_t budget = std::min<uint64_t>(max_udp_payload - overhead, peer_max_frame);
  // The largest n with type + varint(n) + n within the budget.
  for (size_t len_size : {1, 2, 4, 8}) {
    if (budget < kFrameType + len_size) return 0;
    const uint64_t n = budget - kFrameType - len_size;
    if (VarintSize(n) <= len_size) return static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace brisdal::transport::quic
