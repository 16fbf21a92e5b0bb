/*
 * Checks Ed25519 signing, verification and key generation. A published vector fixes the exact
 * signature, a generated key goes through signing and verifying with altered inputs, and a private
 * key of the wrong size must be refused.
 */
#include "core/keys/ed25519.h"

#include <gtest/gtest.h>

#include "base/encoding.h"

namespace brisdal::keys {
namespace {

Bytes hex(std::string_view text) { return HexDecode(text).value(); }

// RFC 8032, section 7.1, TEST 1 (empty message).
TEST(Ed25519, MatchesRfc8032Vector) {
  // The key is 64 bytes: the 32-byte seed on the first line, then the public key on the second.
  Bytes key =
      hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"
          "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const Bytes want =
      hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
          "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  // Ed25519 signatures are deterministic, so the result can be compared byte for byte.
  auto signature = Ed25519Sign(key, {});
  ASSERT_TRUE(signature.has_value()) << signature.error().Text();
  EXPECT_EQ(*signature, want);
  EXPECT_TRUE(Ed25519Verify(Ed25519PublicKeyOf(key), {}, want));
}

TEST(Ed25519, GeneratedKeySignsAndVerifies) {
  auto key = GenerateEd25519Key();
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->size(), kEd25519PrivateKeySize);
  const Ed25519PublicKey pub = Ed25519PublicKeyOf(*key);
  const Bytes message = {'c', 'a', 't'};
  auto signature = Ed25519Sign(*key, message);
  ASSERT_TRUE(signature.has_value());
  EXPECT_TRUE(Ed25519Verify(pub, message, *signature));

  Bytes tampered = *signature;
  tampered[10] ^= 1;
  EXPECT_FALSE(Ed25519Verify(pub, message, tampered));
  EXPECT_FALSE(Ed25519Verify(pub, Bytes{'d', 'o', 'g'}, *signature));
  EXPECT_FALSE(Ed25519Verify(pub, message, ByteView(*signature).first(63)));
  // The first 64 bytes are still a valid signature, so this fails only if the length itself is
  // checked.
  Bytes longer = *signature;
  longer.push_back(0);
  EXPECT_FALSE(Ed25519Verify(pub, message, longer));
}

TEST(Ed25519, RefusesPrivateKeyOfWrongSize) {
  // A bare 32-byte seed is refused, not expanded into a full key.
  auto signature = Ed25519Sign(Bytes(32, 1), {});
  ASSERT_FALSE(signature.has_value());
  EXPECT_EQ(signature.error().Text(), "ed25519: private key must be 64 bytes, got 32");
}

}  // namespace
}  // namespace brisdal::keys
