/*
 * Tracks three stream offsets over a queue of chunks: pushing advances end_, sending unsent_, and
 * acknowledgement base_.
 */
#include "core/transport/quic/send_buffer.h"

namespace brisdal::transport::quic {

void SendBuffer::Push(Bytes chunk) {
  if (chunk.empty()) return;
  end_ += chunk.size();
  chunks_.push_back(std::move(chunk));
}

size_t SendBuffer::Unsent(ngtcp2_vec* vecs, size_t max) const {
  size_t count = 0;
  uint64_t offset = base_;
  for (const Bytes& chunk : chunks_) {
    if (count == max) break;
    const uint64_t chunk_end = offset + chunk.size();
    if (chunk_end > unsent_) {
      // With chunks of 100 and 50 bytes and unsent_ at 120, the first is passed over and the
      // second yields its last 30.
      const size_t skip = unsent_ > offset ? static_cast<size_t>(unsent_ - offset) : 0;
      vecs[count++] = {const_cast<uint8_t*>(chunk.data()) + skip, chunk.size() - skip};
    }
    offset = chunk_end;
  }
  return count;
}

void SendBuffer::MarkSent(size_t n) { unsent_ += n; }

void SendBuffer::AckUpTo(uint64_t end) {
  // A partly acknowledged chunk stays whole: for those chunks, an end of 120 frees only the first.
  while (!chunks_.empty() && base_ + chunks_.front().size() <= end) {
    base_ += chunks_.front().size();
    chunks_.pop_front();
  }
}

}  // namespace brisdal::transport::quic
