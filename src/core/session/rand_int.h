// Uniform random integers below a bound, for padding sizes and the keepalive jitter,
// and the random sources they draw from.
//
// A draw reads 8 bytes as a big-endian number and is repeated while it falls in the
// top partial range, so every result in [0, n) is equally likely.
//
// Errors: the source's read error, or a short read.
// Thread-safety: SystemRandom may be used from any thread; other sources are used by
// one thread at a time unless they say otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"

namespace brisdal::session {

// A source of random bytes. The session's configuration may name one for the
// keepalive jitter (tests give a fixed one); otherwise SystemRandom serves.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Reads up to out.size() bytes and returns how many it read.
  virtual Result<size_t> Read(std::span<uint8_t> out) = 0;
};

// The system's cryptographic random source (base/random.h); always fills out whole.
RandomSource& SystemRandom();

// A number in [0, n) from source; 0 when n < 2 (nothing is read then). Each draw reads
// exactly 8 bytes; a short read fails with "random source: short read (%d of 8 bytes)".
Result<int64_t> randIntn(RandomSource& source, int64_t n);

}  // namespace brisdal::session
