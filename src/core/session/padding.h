// Traffic padding: random bytes added to handshake messages and to every record of the
// padded send path, so that sizes say less about what the tunnel carries.
//
// A PaddingPolicy sizes the padding uniformly within [MinBytes, MaxBytes]
// ("random-range") or picks one of its Buckets ("bucketed"), pads a record only with
// chance Probability, and never lets a record grow beyond the session's MTU. Sizes,
// bytes and the decision come from the system's cryptographic random source.
//
// The session calls these with its configuration (policy and MTU); they keep no state.
// Errors: Validate's texts; the random source's read error when padding is built (the
// record is then not sent).
// Thread-safety: pure functions over their arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

namespace brisdal::session {

inline constexpr std::string_view kStrategyDisabled = "disabled";
inline constexpr std::string_view kStrategyRandomRange = "random-range";
inline constexpr std::string_view kStrategyBucketed = "bucketed";

// Handshake padding limit: 4096 bytes minus the larger handshake header (40 bytes), so
// that both handshake messages stay within their size limit.
inline constexpr int64_t kMaxHandshakePadding = 4056;

struct PaddingPolicy {
  bool Enabled = false;
  // "disabled", "random-range" or "bucketed"; empty means "random-range" when MinBytes
  // or MaxBytes is above 0, else "disabled".
  std::string Strategy;
  int64_t MinBytes = 0;
  int64_t MaxBytes = 0;
  // Chance that a record is padded at all; at or below 0 means 0.25.
  double Probability = 0;
  std::vector<int64_t> Buckets;  // allowed sizes for "bucketed"

  // "padding min/max must be >= 0", "padding max (%d) < min (%d)", "padding probability
  // must be in [0,1]", "bucketed padding requires non-empty Buckets", "padding bucket
  // size must be >= 0", "unknown padding strategy %q"; checked in that order. A
  // disabled policy is valid whatever its Strategy text.
  Error Validate() const;

  // The strategy in force, after Enabled and the empty-Strategy rule.
  std::string effectiveStrategy() const;
};

// The most padding DefaultPaddingPolicy adds to a record.
inline constexpr int64_t kDefaultPaddingMaxBytes = 64;
// Enabled, "random-range", 0 to kDefaultPaddingMaxBytes bytes, probability 1.0, no
// buckets.
PaddingPolicy DefaultPaddingPolicy();

// Room left for padding in one record of payload_size bytes under mtu (used when it
// lies in 1..65535, else 65536), after the fixed record overhead and the frame limit.
size_t maxPaddingBytes(int64_t mtu, size_t payload_size);

// The padding for one record of the padded send path; empty for none.
Result<Bytes> buildPadding(const PaddingPolicy& policy, int64_t mtu, size_t payload_size);
// buildPadding in two steps, for a record built in place: how long the padding is, then
// its random bytes written where they go.
Result<size_t> paddingLength(const PaddingPolicy& policy, int64_t mtu, size_t payload_size);
Error fillPadding(std::span<uint8_t> padding);

// The padding for HandshakeInit or HandshakeResp, at most kMaxHandshakePadding bytes.
Result<Bytes> buildHandshakePadding(const PaddingPolicy& policy);

// min + a uniform draw in [0, max - min], after the padding decision; exactly min bytes
// without a decision when min == max > 0; none when the bounds are unusable or max is 0.
Result<Bytes> padRandomRange(int64_t min, int64_t max, double probability);

// After the padding decision, one of the buckets that lie in [min, max] (no upper
// bound when max < 1) and at most cap, chosen uniformly; falls back to
// padRandomRange(min, max, 1.0) when none fits.
Result<Bytes> padBucketed(const std::vector<int64_t>& buckets, int64_t min, int64_t max,
                          int64_t cap, double probability);

}  // namespace brisdal::session
