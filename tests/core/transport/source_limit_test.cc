#include "core/transport/source_limit.h"

#include <gtest/gtest.h>

namespace brisdal::transport {
namespace {

TEST(SourceOfTest, AnIPv4AddressOrAnIPv6Slash64) {
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.5:443", "10.0.0.5"},
      {"[2001:db8:1:2:aaaa::1]:443", "2001:db8:1:2::/64"},
      {"[2001:db8:1:2:ffff::9]:1", "2001:db8:1:2::/64"},
      {"[::ffff:10.0.0.5]:443", "10.0.0.5"},
      {"host.example:443", ""},
      {"[2001:db8::1:443", ""},
  };
  for (const auto& [host_port, source] : cases) {
    EXPECT_EQ(SourceOfHostPort(host_port), source) << host_port;
  }
}

// One source can hold no more than its share, however often it tries; others still get
// in, and a full table makes room by evicting its oldest client.
TEST(SourceLimitTest, RefusesASourceAtItsShareAndEvictsTheOldestWhenFull) {
  SourceLimit limit(2, 4);
  const auto a1 = limit.Admit("a");
  const auto a2 = limit.Admit("a");
  ASSERT_TRUE(a1.Admitted && a2.Admitted);
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(limit.Admit("a").Admitted);
  EXPECT_EQ(limit.Of("a"), 2u);

  const auto b1 = limit.Admit("b");
  const auto b2 = limit.Admit("b");
  ASSERT_TRUE(b1.Admitted && b2.Admitted);
  EXPECT_FALSE(b2.Evicted);
  const auto c1 = limit.Admit("c");
  ASSERT_TRUE(c1.Admitted);
  ASSERT_TRUE(c1.Evicted);
  EXPECT_EQ(*c1.Evicted, a1.Client);  // the oldest
  EXPECT_EQ(limit.Of("a"), 1u);
  EXPECT_EQ(limit.Size(), 4u);

  // A finished client makes room without an eviction; removing twice is harmless.
  limit.Remove(b1.Client);
  limit.Remove(b1.Client);
  const auto c2 = limit.Admit("c");
  EXPECT_TRUE(c2.Admitted);
  EXPECT_FALSE(c2.Evicted);
  EXPECT_EQ(limit.Of("b"), 1u);
}

// Evicting the newcomer's own source's last client leaves the count right.
TEST(SourceLimitTest, EvictingTheSameSourceKeepsItsCount) {
  SourceLimit limit(2, 1);
  const auto first = limit.Admit("a");
  const auto second = limit.Admit("a");
  ASSERT_TRUE(second.Admitted);
  EXPECT_EQ(second.Evicted, first.Client);
  EXPECT_EQ(limit.Of("a"), 1u);
  limit.Remove(second.Client);
  EXPECT_EQ(limit.Of("a"), 0u);
  EXPECT_EQ(limit.Size(), 0u);
}

}  // namespace
}  // namespace brisdal::transport
