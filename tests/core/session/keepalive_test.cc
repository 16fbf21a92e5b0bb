/*
 * Checks the delay a session picks before its next keepalive: the interval plus a jitter drawn
 * from a random source. Ranges are tested with the default source, exact values and errors with a
 * fixed one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/session/errors.h"
#include "core/session/harness.h"

namespace brisdal::session::testing {
namespace {

// Hands out the same 8 big-endian bytes on every read, or fails.
class FixedSource final : public RandomSource {
 public:
  explicit FixedSource(uint64_t value, Error err = Error()) : value_(value), err_(err) {}
  Result<size_t> Read(std::span<uint8_t> out) override {
    if (err_) return Fail(err_);
    // Byte 0 takes the top eight bits and byte 7 the lowest, repeating every 8 bytes; the value 7
    // reads as seven zero bytes and then 7.
    for (size_t i = 0; i < out.size(); i++)
      out[i] = static_cast<uint8_t>(value_ >> (8 * (7 - i % 8)));
    return out.size();
  }

 private:
  uint64_t value_;
  Error err_;
};

TEST(SessionKeepaliveDelay, IntervalPlusJitter) {
  struct Case {
    Duration interval, jitter, low, high;
  };
  const Case cases[] = {
      {25s, 5s, 25s, 30s},   // the defaults
      {10s, 0s, 10s, 15s},   // jitter defaults to 5 s from 5 s upward
      {4s, 0s, 4s, 4800ms},  // below that, a fifth of the interval
      {4ns, 0s, 4ns, 4ns},   // a fifth of 4 ns is no jitter at all
      {1s, 250ms, 1s, 1250ms},
  };
  for (const Case& c : cases) {
    Config cfg = TestConfig(true);
    cfg.KeepaliveInterval = c.interval;
    cfg.KeepaliveJitter = c.jitter;
    auto s = Session::New(cfg);
    Duration lowest = Duration::max(), highest = Duration::min();
    for (int i = 0; i < 200; i++) {
      auto d = s->KeepaliveDelay();
      ASSERT_TRUE(d.has_value()) << d.error().Text();
      lowest = std::min(lowest, *d);
      highest = std::max(highest, *d);
    }
    EXPECT_GE(lowest, c.low) << c.interval.count();
    EXPECT_LE(highest, c.high) << c.interval.count();
    // With 4 ns the jitter is 4 / 5 = 0 in whole nanoseconds, so the delay is constant and cannot
    // vary.
    if (c.low != c.high) {
      EXPECT_LT(lowest, highest) << c.interval.count();  // it varies
    }
  }
}

TEST(SessionKeepaliveDelay, SourceAndErrors) {
  Config cfg = TestConfig(true);
  cfg.KeepaliveInterval = 10s;
  cfg.KeepaliveJitter = 1s;
  cfg.KeepaliveRand = std::make_shared<FixedSource>(7);
  // The drawn 7 is below the jitter of 1 s and is added unchanged, as nanoseconds.
  EXPECT_EQ(*Session::New(cfg)->KeepaliveDelay(), 10s + 7ns);

  const Error broken = Error::New("entropy gone");
  cfg.KeepaliveRand = std::make_shared<FixedSource>(0, broken);
  EXPECT_EQ(Session::New(cfg)->KeepaliveDelay().error(), broken);

  // The broken source is still set, so getting kKeepaliveDisabled shows that a zero interval is
  // reported ahead of a source failure.
  cfg.KeepaliveInterval = 0s;
  EXPECT_EQ(Session::New(cfg)->KeepaliveDelay().error(), kKeepaliveDisabled);
  EXPECT_EQ(kKeepaliveDisabled.Text(), "keepalive disabled");
}

}  // namespace
}  // namespace brisdal::session::testing
