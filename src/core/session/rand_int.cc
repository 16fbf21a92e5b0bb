/*
 * Draws integers below a bound by rejection sampling; a failed or short read ends the draw with an
 * error.
 */
#include "core/session/rand_int.h"

#include <array>
#include <limits>

#include "base/errorf.h"
#include "base/random.h"
#include "base/big_endian.h"

namespace brisdal::session {
namespace {

class SystemSource final : public RandomSource {
 public:
  Result<size_t> Read(std::span<uint8_t> out) override {
    if (Error err = RandomFill(out)) return Fail(err);
    return out.size();
  }
};

}  // namespace

RandomSource& SystemRandom() {
  // Built once on first use, and without state, so threads can share it.
  static SystemSource source;
  return source;
}

Result<int64_t> randIntn(RandomSource& source, int64_t n) {
  // Also keeps zero from the division and negative numbers from the unsigned cast below.
  if (n < 2) return 0;
  const auto bound = static_cast<uint64_t>(n);
  // The largest multiple of bound that fits. In one byte, bound 10 would give 250, rejecting 250
  // to 255.
  const uint64_t limit = bound * (std::numeric_limits<uint64_t>::max() / bound);
  for (;;) {
    std::array<uint8_t, 8> bytes;
    auto got = source.Read(bytes);
    if (!got) return Fail(got.error());
    if (*got != bytes.size()) {
      return Fail(Errorf("random source: short read (%d of 8 bytes)", *got));
    }
    const auto v = GetBigEndian<uint64_t>(bytes.data());
    if (v < limit) return static_cast<int64_t>(v % bound);
  }
}

}  // namespace brisdal::session
