#include "core/session/rand_int.h"

#include <array>
#include <limits>

#include "base/errorf.h"
#include "base/random.h"
#include "core/packet/big_endian.h"

namespace brisdal::session {
namespace {

using Draw = std::array<uint8_t, 8>;

// Repeats draw until its value lies below the largest multiple of n, then reduces it.
template <class DrawFn>
Result<int64_t> uniformBelow(int64_t n, DrawFn draw) {
  const auto bound = static_cast<uint64_t>(n);
  const uint64_t limit = bound * (std::numeric_limits<uint64_t>::max() / bound);
  for (;;) {
    Draw bytes;
    if (Error err = draw(bytes)) return Fail(err);
    const auto v = packet::GetBigEndian<uint64_t>(bytes.data());
    if (v < limit) return static_cast<int64_t>(v % bound);
  }
}

}  // namespace

Result<int64_t> cryptoRandN(int64_t n) {
  if (n < 1) return 0;
  return uniformBelow(n, [](Draw& bytes) { return RandomFill(bytes); });
}

Result<int64_t> randIntn(RandomSource& source, int64_t n) {
  if (n < 2) return 0;
  return uniformBelow(n, [&source](Draw& bytes) -> Error {
    auto got = source.Read(bytes);
    if (!got) return got.error();
    if (*got != bytes.size()) return Errorf("random source: short read (%d of 8 bytes)", *got);
    return Error();
  });
}

}  // namespace brisdal::session
