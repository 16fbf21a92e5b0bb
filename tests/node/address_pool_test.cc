/*
 * Checks the order in which an AddressPool hands out addresses, what a release does, and which
 * prefixes New refuses.
 */
#include "node/address_pool.h"

#include <gtest/gtest.h>

namespace brisdal::node {
namespace {

AddressPool poolOf(const char* network) {
  return AddressPool::New(IPPrefix::Parse(network).value()).value();
}

TEST(AddressPool, GatewayFirstThenLowestFreeAddressUntilExhausted) {
  AddressPool pool = poolOf("10.77.0.9/29");  // host bits are ignored
  EXPECT_EQ(pool.Network().String(), "10.77.0.8/29");
  EXPECT_EQ(pool.Gateway().String(), "10.77.0.9");
  EXPECT_EQ(pool.Capacity(), 5u);  // .10 to .14; .15 is the broadcast address
  std::vector<std::string> got;
  for (int i = 0; i < 5; ++i) got.push_back(pool.Acquire().value().String());
  EXPECT_EQ(got, (std::vector<std::string>{"10.77.0.10", "10.77.0.11", "10.77.0.12",
                                           "10.77.0.13", "10.77.0.14"}));
  auto none = pool.Acquire();
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), kPoolExhausted));

  pool.Release(IPAddr::Parse("10.77.0.12").value());
  // Addresses the pool never gave out change nothing.
  pool.Release(IPAddr::Parse("10.77.0.9").value());
  pool.Release(IPAddr::Parse("10.78.0.12").value());
  // With .12 the sole free address, this Acquire must return it and the next must fail; a foreign
  // release that added an address would let the next one succeed.
  EXPECT_EQ(pool.Acquire().value().String(), "10.77.0.12");
  EXPECT_FALSE(pool.Acquire());
}

TEST(AddressPool, RefusesNetworksWithoutRoomOrOfAnotherFamily) {
  // The /7 has ample room, so its refusal shows an upper bound on size too.
  for (const char* network : {"10.77.0.0/31", "10.77.0.0/32", "10.0.0.0/7", "fd00::/64"}) {
    EXPECT_FALSE(AddressPool::New(IPPrefix::Parse(network).value())) << network;
  }
  EXPECT_FALSE(AddressPool::New(IPPrefix()));
  // The network, gateway and broadcast addresses are held back: a /30 leaves 4 - 3 = 1, a /24
  // leaves 256 - 3 = 253.
  EXPECT_EQ(poolOf("10.77.0.0/30").Capacity(), 1u);
  EXPECT_EQ(poolOf("10.77.0.0/24").Capacity(), 253u);
}

}  // namespace
}  // namespace brisdal::node
