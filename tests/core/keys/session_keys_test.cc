/*
 * Checks how a shared secret, a handshake context and an epoch become the two keys of a session.
 * One test rebuilds both keys with HKDF written out on top of OpenSSL's HMAC, which fixes the
 * input order and the labels. The others show that equal inputs agree, that a change to one input
 * alters both keys, and that moving or zeroing leaves no key bytes in the object.
 */
#include "core/keys/session_keys.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace brisdal::keys {
namespace {

KeyBytes testSecret() {
  KeyBytes secret;
  // Bytes run from 0xa0 up to 0xbf, so a reordered secret would not go unnoticed.
  for (size_t i = 0; i < secret.size(); i++) secret[i] = static_cast<uint8_t>(0xa0 + i);
  return secret;
}

Bytes hmacSha256(ByteView key, ByteView data) {
  Bytes out(32);
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
       &size);
  return out;
}

// HKDF-SHA256 of RFC 5869 for a 32-byte output, written out from its definition:
// an empty salt is a block of zeros.
Bytes referenceHkdf(ByteView ikm, std::string_view label) {
  // Extract step: the salt is the HMAC key and the input keying material is the message.
  const Bytes prk = hmacSha256(Bytes(32, 0), ikm);
  Bytes info(label.begin(), label.end());
  // Expand step: 0x01 is the counter of the first block. One SHA-256 block is already the 32 bytes
  // wanted, so no second round follows.
  info.push_back(0x01);
  return hmacSha256(prk, info);
}

TEST(DeriveSessionKeys, MatchesHkdfOverSecretContextEpoch) {
  const Bytes context{'t', 'r', 'a', 'n', 's'};
  auto keys = DeriveSessionKeys(context, 0x01020304, testSecret());
  ASSERT_TRUE(keys.has_value());

  const KeyBytes secret = testSecret();
  Bytes ikm(secret.begin(), secret.end());
  ikm.insert(ikm.end(), context.begin(), context.end());
  // The epoch goes last, in big-endian order, which makes 32 + 5 + 4 = 41 bytes of input here.
  ikm.insert(ikm.end(), {0x01, 0x02, 0x03, 0x04});
  EXPECT_EQ(keys->Epoch, 0x01020304u);
  // Both keys come from the same input; only the label separates the directions.
  EXPECT_EQ(keys->ClientToServer, referenceHkdf(ikm, "hux/1 c2s"));
  EXPECT_EQ(keys->ServerToClient, referenceHkdf(ikm, "hux/1 s2c"));
}

TEST(DeriveSessionKeys, BothEndsAgreeAndDirectionsDiffer) {
  const Bytes transcript(120, 0x42);
  auto a = DeriveSessionKeys(transcript, 1, testSecret()).value();
  auto b = DeriveSessionKeys(transcript, 1, testSecret()).value();
  EXPECT_EQ(a.ClientToServer, b.ClientToServer);
  EXPECT_EQ(a.ServerToClient, b.ServerToClient);
  EXPECT_NE(a.ClientToServer, a.ServerToClient);
  EXPECT_EQ(a.ClientToServer.size(), 32u);
}

TEST(DeriveSessionKeys, EveryInputChangesBothKeys) {
  Bytes transcript(120, 0x42);
  const auto base = DeriveSessionKeys(transcript, 2, testSecret()).value();

  Bytes padding_changed = transcript;
  padding_changed[100] ^= 1;  // a byte of HandshakeInit's padding
  KeyBytes other_secret = testSecret();
  other_secret[0] ^= 1;
  // Each case differs from base in one input only, so a key that stays equal points to the input
  // that was left out.
  struct Case {
    const char* name;
    SessionKeys keys;
  } cases[] = {
      {"transcript", DeriveSessionKeys(padding_changed, 2, testSecret()).value()},
      {"epoch", DeriveSessionKeys(transcript, 3, testSecret()).value()},
      {"secret", DeriveSessionKeys(transcript, 2, other_secret).value()},
  };
  for (const auto& c : cases) {
    EXPECT_NE(c.keys.ClientToServer, base.ClientToServer) << c.name;
    EXPECT_NE(c.keys.ServerToClient, base.ServerToClient) << c.name;
  }
}

TEST(SessionKeys, ZeroAndMoveLeaveNoKeysBehind) {
  // An empty context is accepted; the secret and the epoch still feed the derivation.
  auto keys = DeriveSessionKeys({}, 1, testSecret()).value();
  SessionKeys moved = std::move(keys);
  EXPECT_TRUE(keys.ClientToServer.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.ClientToServer.size(), 32u);

  moved.Zero();
  EXPECT_TRUE(moved.ClientToServer.empty());
  EXPECT_TRUE(moved.ServerToClient.empty());
  // Zero drops the keys but keeps the epoch, which is not secret.
  EXPECT_EQ(moved.Epoch, 1u);
}

}  // namespace
}  // namespace brisdal::keys
