/*
 * Checks how a padding policy is validated, which strategy it resolves to, and how many padding
 * bytes it yields for records and for handshake messages. Record padding is bounded by the policy,
 * by the room the MTU leaves and by the frame limit; handshake padding has its own cap. Sizes are
 * random, so most tests draw many times and check bounds or frequencies, with margins wide enough
 * that chance failures are negligible.
 */
#include "core/session/padding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/packet/handshake.h"

namespace brisdal::session {
namespace {

constexpr int kDraws = 400;

// The policy comes back enabled whatever the strategy; tests that need it off clear Enabled
// afterwards.
PaddingPolicy policy(std::string strategy, int64_t min, int64_t max, double probability,
                     std::vector<int64_t> buckets = {}) {
  return PaddingPolicy{.Enabled = true,
                       .Strategy = std::move(strategy),
                       .MinBytes = min,
                       .MaxBytes = max,
                       .Probability = probability,
                       .Buckets = std::move(buckets)};
}

// The padding sizes of kDraws records of payload_size bytes.
std::multiset<size_t> recordSizes(const PaddingPolicy& p, int64_t mtu, size_t payload_size) {
  // A multiset keeps repeats, so count(n) says how often a size was drawn, while begin() and
  // rbegin() give the smallest and the largest.
  std::multiset<size_t> sizes;
  for (int i = 0; i < kDraws; i++) sizes.insert(buildPadding(p, mtu, payload_size).value().size());
  return sizes;
}

TEST(PaddingPolicy, Validate) {
  // With Enabled false the unknown strategy must go unreported; the same strategy in an enabled
  // policy is an error.
  PaddingPolicy disabled_unknown = policy("sparkly", 0, 10, 1);
  disabled_unknown.Enabled = false;
  // An empty want means the policy is valid. The bounds 0 and -1 break two rules, a negative value
  // and a max below min, and the negative value is the one reported.
  struct Case {
    const char* name;
    PaddingPolicy p;
    std::string want;
  } cases[] = {
      {"default", DefaultPaddingPolicy(), ""},
      {"empty", PaddingPolicy{}, ""},
      {"negative min", policy("random-range", -1, 10, 1), "padding min/max must be >= 0"},
      {"negative max", policy("random-range", 0, -1, 1), "padding min/max must be >= 0"},
      {"max below min", policy("random-range", 20, 10, 1), "padding max (10) < min (20)"},
      {"probability above 1", policy("random-range", 0, 10, 1.5),
       "padding probability must be in [0,1]"},
      {"probability below 0", policy("random-range", 0, 10, -0.1),
       "padding probability must be in [0,1]"},
      {"bucketed without buckets", policy("bucketed", 0, 10, 1),
       "bucketed padding requires non-empty Buckets"},
      {"negative bucket", policy("bucketed", 0, 10, 1, {4, -1}),
       "padding bucket size must be >= 0"},
      {"bucketed", policy("bucketed", 0, 10, 1, {0, 4}), ""},
      {"unknown strategy", policy("sparkly", 0, 10, 1), "unknown padding strategy \"sparkly\""},
      {"disabled with unknown strategy", disabled_unknown, ""},
      {"explicitly disabled", policy("disabled", 0, 0, 0), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.p.Validate().Text(), c.want) << c.name;
}

TEST(PaddingPolicy, EffectiveStrategy) {
  PaddingPolicy off = DefaultPaddingPolicy();
  off.Enabled = false;
  struct Case {
    PaddingPolicy p;
    std::string want;
  } cases[] = {
      {off, "disabled"},
      {policy("", 0, 0, 1), "disabled"},
      {policy("", 0, 5, 1), "random-range"},
      {policy("", 5, 5, 1), "random-range"},
      {policy("bucketed", 0, 0, 1), "bucketed"},
  };
  // An empty strategy follows the sizes: a max of 0 means disabled, a positive max random-range. A
  // named strategy stands even when both sizes are 0.
  for (const auto& c : cases) EXPECT_EQ(c.p.effectiveStrategy(), c.want);
}

TEST(Padding, MaxPaddingBytes) {
  // The room is the smaller of MTU - payload - 36 and 65468 - payload, and never below 0. For MTU
  // 1280 and payload 1243 that is 1. For MTU 65535 and payload 65469 the MTU would leave 30, but
  // the payload is already past the frame limit, so the result is 0.
  struct Case {
    int64_t mtu;
    size_t payload;
    size_t want;
  } cases[] = {
      {1280, 1200, 44},     {1280, 1243, 1},   {1280, 1244, 0},
      {1280, 1300, 0},      {0, 65000, 468},    // no MTU: the frame limit binds
      {70000, 1000, 64468}, {-5, 1000, 64468},  // outside 1..65535: 65536, so the frame limit
      {65535, 65469, 0},    {0, 65468, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(maxPaddingBytes(c.mtu, c.payload), c.want) << c.mtu << " " << c.payload;
  }
}

TEST(Padding, NothingWhenDisabledOrNoRoom) {
  PaddingPolicy off = DefaultPaddingPolicy();
  off.Enabled = false;
  struct Case {
    const char* name;
    PaddingPolicy p;
    int64_t mtu;
    size_t payload;
  } cases[] = {
      {"disabled", off, 1280, 100},
      {"enabled, no sizes", policy("", 0, 0, 1), 1280, 100},
      {"payload above the MTU", DefaultPaddingPolicy(), 1280, 1300},
      {"payload above the frame limit", DefaultPaddingPolicy(), 0, 65469},
  };
  for (const auto& c : cases) {
    const auto sizes = recordSizes(c.p, c.mtu, c.payload);
    // The largest of all draws is 0, so none of them added padding.
    EXPECT_EQ(*sizes.rbegin(), 0u) << c.name;
  }
}

TEST(Padding, FixedSizeIgnoresProbability) {
  // Were the probability applied, about 4 of the 400 records would be padded; with min equal to
  // max all of them must be.
  const auto sizes = recordSizes(policy("random-range", 16, 16, 0.01), 1280, 100);
  EXPECT_EQ(sizes.count(16), size_t{kDraws});
}

TEST(Padding, RandomRangeStaysInBoundsAndRoom) {
  // A decision byte of 255 comes up about 1.6 times in 400 draws, so a limit of 20 leaves ample
  // margin.
  auto sizes = recordSizes(policy("random-range", 10, 20, 1), 1280, 100);
  // Probability 1.0 skips a record only when the decision byte is 255.
  EXPECT_LT(sizes.count(0), size_t{kDraws / 20});
  // Removes every skipped record at once, so that begin() is the smallest padding really added.
  sizes.erase(0);
  EXPECT_GE(*sizes.begin(), 10u);
  EXPECT_LE(*sizes.rbegin(), 20u);
  // The set drops repeats: of the 11 sizes from 10 to 20, at least 6 must turn up.
  EXPECT_GT(std::set<size_t>(sizes.begin(), sizes.end()).size(), 5u);

  // The MTU caps a large range: 1280 - 1200 - 36 = 44.
  const auto capped = recordSizes(policy("random-range", 0, 1000, 1), 1280, 1200);
  EXPECT_LE(*capped.rbegin(), 44u);
}

TEST(Padding, ProbabilityZeroMeansAQuarter) {
  constexpr int kMany = 4000;
  int padded = 0;
  for (int i = 0; i < kMany; i++) {
    // The minimum of 1 makes an empty result mean that the record was skipped; with a minimum of 0
    // it could also be a drawn size.
    padded += !buildPadding(policy("random-range", 1, 8, 0), 1280, 100).value().empty();
  }
  // A quarter of 4000 is 1000; the accepted band runs from 600 to 1400.
  EXPECT_GT(padded, kMany * 15 / 100);
  EXPECT_LT(padded, kMany * 35 / 100);
}

TEST(Padding, BucketsWithinRoomAndMax) {
  // Payload 1000 under MTU 1280 leaves 244 bytes; 4000 does not fit and 64 caps.
  const auto sizes = recordSizes(policy("bucketed", 0, 64, 1, {0, 32, 4000}), 1280, 1000);
  // Every draw is 0 or 32, so the 4000 bucket is neither used nor cut down to the maximum.
  EXPECT_EQ(sizes.count(0) + sizes.count(32), size_t{kDraws});
  EXPECT_GT(sizes.count(32), 0u);
  EXPECT_GT(sizes.count(0), 0u);
}

TEST(Padding, BucketsFallBackToRange) {
  // The only bucket, 500, is above the maximum of 64, so sizes come from the range 10 to 64
  // instead.
  const auto sizes = recordSizes(policy("bucketed", 10, 64, 1, {500}), 1280, 100);
  std::multiset<size_t> padded = sizes;
  padded.erase(0);
  // begin() and rbegin() below must not be dereferenced on an empty set.
  ASSERT_FALSE(padded.empty());
  EXPECT_GE(*padded.begin(), 10u);
  EXPECT_LE(*padded.rbegin(), 64u);
}

TEST(Padding, HandshakePaddingFitsBothMessages) {
  // Equal bounds make the size fixed, so no draw can skip the padding and the cap is reached on
  // the first call.
  const PaddingPolicy big = policy("random-range", 10000, 10000, 1);
  const Bytes padding = buildHandshakePadding(big).value();
  EXPECT_EQ(padding.size(), size_t(kMaxHandshakePadding));
  EXPECT_TRUE(packet::EncodeHandshakeInit({.Padding = padding}).has_value());
  EXPECT_TRUE(packet::EncodeHandshakeResp({.Padding = padding}).has_value());

  for (int i = 0; i < 50; i++) {
    EXPECT_LE(buildHandshakePadding(policy("random-range", 0, 10000, 1)).value().size(), 4056u);
    // One bucket is over the cap and the other exactly on it; the policy's max of 0 does not make
    // the call fail.
    EXPECT_LE(buildHandshakePadding(policy("bucketed", 0, 0, 1, {5000, 4056})).value().size(),
              4056u);
  }
  PaddingPolicy off = DefaultPaddingPolicy();
  off.Enabled = false;
  EXPECT_TRUE(buildHandshakePadding(off).value().empty());
}

TEST(Padding, BytesAreRandom) {
  const Bytes padding = padRandomRange(64, 64, 1).value();
  ASSERT_EQ(padding.size(), 64u);
  // Catches a buffer that was sized but never filled. Sixty-four random bytes are all zero with
  // probability 2^-512, and two draws match just as rarely.
  EXPECT_NE(std::count(padding.begin(), padding.end(), 0), 64);
  EXPECT_NE(padding, padRandomRange(64, 64, 1).value());
}

// A negative minimum, a maximum below the minimum and a maximum of 0 each yield empty padding
// rather than an error.
TEST(Padding, UnusableBoundsGiveNothing) {
  EXPECT_TRUE(padRandomRange(-1, 5, 1).value().empty());
  EXPECT_TRUE(padRandomRange(6, 5, 1).value().empty());
  EXPECT_TRUE(padRandomRange(0, 0, 1).value().empty());
}

}  // namespace
}  // namespace brisdal::session
