/*
 * Checks X25519 key pairs and the secret two of them share. A published vector fixes the output,
 * two generated pairs must reach the same secret, and unusable peer keys must give an error. The
 * last tests follow the private key, which has to be gone after ZeroPrivate and from the source of
 * a move.
 */
#include "core/keys/ephemeral.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/encoding.h"

namespace brisdal::keys {
namespace {

// Pass exactly 64 hex digits: copy writes as many bytes as were decoded into a key of fixed size.
KeyBytes fromHex(std::string_view hex) {
  const Bytes raw = HexDecode(hex).value();
  KeyBytes key;
  std::copy(raw.begin(), raw.end(), key.begin());
  return key;
}

bool allZero(const KeyBytes& key) {
  return std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0; });
}

// RFC 7748, section 6.1.
TEST(SharedSecret, KnownAnswer) {
  EphemeralKeypair alice;
  // Public stays unset, since the secret depends only on the own private key and the peer's public
  // key.
  alice.Private = fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const KeyBytes bob_public =
      fromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  auto secret = SharedSecret(alice, bob_public);
  ASSERT_TRUE(secret.has_value()) << secret.error().Text();
  EXPECT_EQ(*secret, fromHex("4a5a2c0d4eaf78d3bb62920725a17ba97daac1fa1ee86fda5540968d09d91c47"));
}

TEST(GenerateEphemeral, PairsAgree) {
  auto a = GenerateEphemeral();
  auto b = GenerateEphemeral();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(a->Public, b->Public);
  EXPECT_FALSE(allZero(a->Private));

  auto ab = SharedSecret(*a, b->Public);
  auto ba = SharedSecret(*b, a->Public);
  ASSERT_TRUE(ab.has_value() && ba.has_value());
  EXPECT_EQ(*ab, *ba);
  EXPECT_FALSE(allZero(*ab));
}

TEST(SharedSecret, LowOrderPeerKeysFail) {
  auto pair = GenerateEphemeral().value();
  // The points 0 and 1 have low order: with any X25519 private key they give an all-zero secret,
  // which a peer could force without knowing anything.
  KeyBytes zero{};
  KeyBytes one{};
  one[0] = 1;
  for (const KeyBytes& peer : {zero, one}) {
    auto secret = SharedSecret(pair, peer);
    ASSERT_FALSE(secret.has_value());
    EXPECT_FALSE(secret.error().Text().empty());
  }
}

TEST(EphemeralKeypair, ZeroPrivateKeepsPublic) {
  auto pair = GenerateEphemeral().value();
  const KeyBytes public_key = pair.Public;
  pair.ZeroPrivate();
  EXPECT_TRUE(allZero(pair.Private));
  EXPECT_EQ(pair.Public, public_key);
}

TEST(EphemeralKeypair, MovingWipesTheSource) {
  auto pair = GenerateEphemeral().value();
  // Copied first, because the move wipes the source.
  const KeyBytes private_key = pair.Private;
  EphemeralKeypair moved = std::move(pair);
  EXPECT_EQ(moved.Private, private_key);
  EXPECT_TRUE(allZero(pair.Private));  // NOLINT(bugprone-use-after-move): the point of the test

  // Move assignment is separate code from move construction and has to wipe its source too.
  EphemeralKeypair assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.Private, private_key);
  EXPECT_TRUE(allZero(moved.Private));  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace brisdal::keys
