// Uniform random integers below a bound, for padding sizes and the keepalive jitter.
//
// Both draw 8 bytes at a time as a big-endian number and reject the top partial range,
// so every result in [0, n) is equally likely.
//
// Errors: the random source's read error; for randIntn also a short read.
// Thread-safety: cryptoRandN may be called from any thread; randIntn uses the given
// source, which the caller must not share without its own guard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"

namespace brisdal::session {

// A source of random bytes that can stand in for the system's (tests of the
// keepalive timing give a fixed one).
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Reads up to out.size() bytes and returns how many it read.
  virtual Result<size_t> Read(std::span<uint8_t> out) = 0;
};

// A number in [0, n) from the system's cryptographic random source; 0 when n < 1.
Result<int64_t> cryptoRandN(int64_t n);

// A number in [0, n) from source; 0 when n < 2 (nothing is read then). Each draw reads
// exactly 8 bytes; a short read fails with "random source: short read (%d of 8 bytes)".
Result<int64_t> randIntn(RandomSource& source, int64_t n);

}  // namespace brisdal::session
