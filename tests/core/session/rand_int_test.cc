/*
 * Checks that randIntn turns 8-byte big-endian draws into a number from 0 to n - 1, redraws where
 * a plain remainder would be biased, and passes read failures on. A scripted source fixes the
 * bytes and shows how many reads were made; the last test uses the system source.
 */
#include "core/session/rand_int.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>

#include "base/bytes.h"

namespace brisdal::session {
namespace {

// Hands out scripted reads: each entry is the bytes of one Read call, or an error.
class ScriptedSource final : public RandomSource {
 public:
  struct Step {
    Bytes bytes;
    Error err;
  };
  explicit ScriptedSource(std::deque<Step> reads) : reads_(std::move(reads)) {}

  Result<size_t> Read(std::span<uint8_t> out) override {
    // One read more than the script holds becomes an error, so an unexpected draw shows up in the
    // result.
    if (reads_.empty()) return Fail(Error::New("script exhausted"));
    Step next = reads_.front();
    reads_.pop_front();
    if (next.err) return Fail(next.err);
    // An entry shorter than the request gives a short read, as the five-byte case below needs.
    const size_t n = std::min(out.size(), next.bytes.size());
    std::copy_n(next.bytes.begin(), n, out.begin());
    return n;
  }

  size_t left() const { return reads_.size(); }

 private:
  std::deque<Step> reads_;
};

Bytes bigEndian(uint64_t v) {
  Bytes out(8);
  for (int i = 7; i >= 0; i--, v >>= 8) out[i] = static_cast<uint8_t>(v);
  return out;
}

TEST(RandIntn, ReducesAndRejectsTheTopRange) {
  // For n = 3 the largest multiple of 3 below 2^64 is 2^64 - 1 itself, so the draw
  // 0xffffffffffffffff is rejected and the next one used.
  ScriptedSource source({{bigEndian(UINT64_MAX), {}}, {bigEndian(5), {}}});
  // The second draw decides the result: 5 % 3 = 2.
  EXPECT_EQ(randIntn(source, 3).value(), 2);
  EXPECT_EQ(source.left(), 0u);

  ScriptedSource once({{bigEndian(1000), {}}});
  EXPECT_EQ(randIntn(once, 7).value(), 1000 % 7);
}

TEST(RandIntn, SmallBoundsReadNothing) {
  ScriptedSource source({});
  // The script is empty, so any read would fail; a bound of 1 or less gives 0 without one.
  EXPECT_EQ(randIntn(source, 1).value(), 0);
  EXPECT_EQ(randIntn(source, 0).value(), 0);
  EXPECT_EQ(randIntn(source, -4).value(), 0);
}

TEST(RandIntn, ReadFailures) {
  const Error broken = Error::New("broken source");
  ScriptedSource failing({{{}, broken}});
  EXPECT_EQ(randIntn(failing, 10).error(), broken);

  ScriptedSource short_read({{Bytes(5), {}}});
  EXPECT_EQ(randIntn(short_read, 10).error().Text(), "random source: short read (5 of 8 bytes)");
}

TEST(RandIntn, SystemSourceCoversTheRange) {
  std::set<int64_t> seen;
  for (int i = 0; i < 400; i++) {
    const int64_t v = randIntn(SystemRandom(), 5).value();
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 5);
    seen.insert(v);
  }
  // Missing one of five values in 400 fair draws is practically impossible.
  EXPECT_EQ(seen.size(), 5u);
}

}  // namespace
}  // namespace brisdal::session
