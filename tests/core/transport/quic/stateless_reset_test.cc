#include "core/transport/quic/stateless_reset.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace brisdal::transport::quic {
namespace {

ngtcp2_cid cidOf(uint8_t fill) {
  ngtcp2_cid cid;
  cid.datalen = 16;
  std::fill(cid.data, cid.data + cid.datalen, fill);
  return cid;
}

TEST(StatelessResetTest, TokenDependsOnSecretAndConnectionID) {
  StatelessReset a(ResetSecret{1}, 16), same(ResetSecret{1}, 16), other(ResetSecret{2}, 16);
  EXPECT_EQ(a.TokenFor(cidOf(1)), same.TokenFor(cidOf(1)));
  EXPECT_NE(a.TokenFor(cidOf(1)), a.TokenFor(cidOf(2)));
  EXPECT_NE(a.TokenFor(cidOf(1)), other.TokenFor(cidOf(1)));
}

// A reset is always smaller than what triggered it, never answers a packet too small
// to be one of ours, looks like a short-header packet and ends in the token.
TEST(StatelessResetTest, AnswerSizes) {
  struct Case {
    size_t trigger;
    size_t want;  // 0: no answer
  };
  StatelessReset reset(ResetSecret{3}, 16);
  const size_t min = reset.MinTrigger();
  ASSERT_EQ(min, 37u);
  for (const Case& c : {Case{0, 0}, Case{21, 0}, Case{min - 1, 0}, Case{min, min - 1},
                        Case{44, 43}, Case{1200, 43}, Case{65527, 43}}) {
    std::array<uint8_t, 64> buf{};
    auto answer = reset.Answer(buf, c.trigger, cidOf(9), 1);
    if (c.want == 0) {
      EXPECT_FALSE(answer) << c.trigger;
      continue;
    }
    ASSERT_TRUE(answer) << c.trigger;
    EXPECT_EQ(answer->size(), c.want) << c.trigger;
    EXPECT_EQ((*answer)[0] & 0xc0, 0x40) << c.trigger;
    const ResetToken token = reset.TokenFor(cidOf(9));
    EXPECT_TRUE(std::equal(token.begin(), token.end(), answer->end() - token.size()));
  }
}

// A flood of packets for unknown connections gets kResetBurst answers at once, then
// kResetsPerSecond.
TEST(StatelessResetTest, AnswersAreRateLimited) {
  StatelessReset reset(ResetSecret{4}, 16);
  std::array<uint8_t, 64> buf{};
  const uint64_t start = 1'000 * NGTCP2_SECONDS;
  size_t answered = 0;
  for (size_t i = 0; i < 10 * kResetBurst; ++i) {
    if (reset.Answer(buf, 100, cidOf(1), start)) ++answered;
  }
  EXPECT_EQ(answered, kResetBurst);
  answered = 0;
  for (size_t i = 0; i < 10 * kResetBurst; ++i) {
    if (reset.Answer(buf, 100, cidOf(1), start + NGTCP2_SECONDS / 2)) ++answered;
  }
  EXPECT_EQ(answered, kResetsPerSecond / 2);
}

}  // namespace
}  // namespace brisdal::transport::quic
