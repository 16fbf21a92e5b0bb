// The bytes of one outgoing QUIC stream from the moment they are written until the
// peer acknowledges them: ngtcp2 does not copy stream data, so every byte it was
// handed must stay where it was until acknowledged.
//
// Data is kept as the chunks it was pushed in; a chunk never moves while it is held.
// Thread-safety: none; the connection's lock guards it.
#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstddef>
#include <cstdint>
#include <deque>

#include "base/bytes.h"

namespace brisdal::transport::quic {

class SendBuffer {
 public:
  void Push(Bytes chunk);
  // Fills up to max vectors with data not yet handed to QUIC; returns how many.
  size_t Unsent(ngtcp2_vec* vecs, size_t max) const;
  // n more bytes were handed to QUIC.
  void MarkSent(size_t n);
  // The peer acknowledged everything below stream offset end.
  void AckUpTo(uint64_t end);

  bool HasUnsent() const { return unsent_ < end_; }
  size_t UnsentBytes() const { return static_cast<size_t>(end_ - unsent_); }
  // Bytes written but not yet acknowledged.
  size_t Held() const { return static_cast<size_t>(end_ - base_); }

 private:
  std::deque<Bytes> chunks_;
  uint64_t base_ = 0;    // stream offset of chunks_.front()
  uint64_t unsent_ = 0;  // stream offset of the first byte not handed to QUIC
  uint64_t end_ = 0;     // stream offset after the last chunk
};

}  // namespace brisdal::transport::quic
