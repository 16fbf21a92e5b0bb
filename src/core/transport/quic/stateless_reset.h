// QUIC stateless resets on the server side (RFC 9000 section 10.3): the reset token of
// every connection ID this server issues is derived from one static secret, so that a
// server restarted with the same secret can answer a packet for a connection it no
// longer knows with a reset its client accepts, and the client ends that connection at
// its first packet instead of waiting out the idle timeout.
//
// What a reset costs is bounded: only a short-header packet at least as large as the
// smallest one a connection of ours could receive gets an answer, the answer is always
// smaller than what triggered it (so two endpoints can never loop, and a spoofed
// source gains no amplification), and at most kResetBurst resets leave at once, refilled
// at kResetsPerSecond.
//
// Thread-safety: none of its own; the endpoint calls it under its mutex.
// Ownership: holds a copy of the secret and wipes it when destroyed.
#pragma once

#include <ngtcp2/ngtcp2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.h"

namespace brisdal::transport::quic {

using ResetSecret = std::array<uint8_t, 32>;
using ResetToken = std::array<uint8_t, NGTCP2_STATELESS_RESET_TOKENLEN>;

inline constexpr size_t kResetBurst = 64;
inline constexpr size_t kResetsPerSecond = 64;

class StatelessReset {
 public:
  // cid_length: the length of the connection IDs this server issues.
  StatelessReset(const ResetSecret& secret, size_t cid_length);
  ~StatelessReset();
  StatelessReset(const StatelessReset&) = delete;
  StatelessReset& operator=(const StatelessReset&) = delete;

  // The token of one of our connection IDs (what a client is told beside it).
  ResetToken TokenFor(const ngtcp2_cid& cid) const;

  // The reset answering a packet of trigger_size bytes addressed to dcid, written into
  // out; nullopt when that packet gets no answer (too small to be one of ours, or the
  // budget of resets is spent). now: ngtcp2's clock, in nanoseconds.
  std::optional<ByteView> Answer(std::span<uint8_t> out, size_t trigger_size,
                                 const ngtcp2_cid& dcid, uint64_t now);

  // The smallest packet that is answered: a short header with our connection ID, the
  // four bytes header protection skips and its 16-byte sample.
  size_t MinTrigger() const { return 1 + cid_length_ + 4 + 16; }

 private:
  bool takeBudget(uint64_t now);

  ResetSecret secret_;
  const size_t cid_length_;
  double budget_ = kResetBurst;
  uint64_t refilled_at_ = 0;
};

}  // namespace brisdal::transport::quic
