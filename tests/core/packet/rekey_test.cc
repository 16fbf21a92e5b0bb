/*
 * Checks the rekey payloads, a big-endian epoch followed by a 32-byte public key, in the same
 * layout for init and ack. Decoding reads the first 36 bytes, ignores what follows and refuses
 * less.
 */
#include "core/packet/rekey.h"

#include <gtest/gtest.h>

#include "core/packet/errors.h"

namespace brisdal::packet {
namespace {

PublicKeyBytes testKey() {
  PublicKeyBytes key;
  key.fill(0xc3);
  // The last byte differs from the others, so a key that is shifted or cut by one byte is noticed.
  key[31] = 0x01;
  return key;
}

TEST(Rekey, LayoutAndRoundTrip) {
  const Bytes init = EncodeRekeyInit(0x01000002, testKey());
  ASSERT_EQ(init.size(), 36u);
  EXPECT_EQ((Bytes(init.begin(), init.begin() + 5)), (Bytes{0x01, 0x00, 0x00, 0x02, 0xc3}));
  auto decoded = DecodeRekeyInit(init);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->NewEpoch, 0x01000002u);
  EXPECT_EQ(decoded->PublicKey, testKey());

  const Bytes ack = EncodeRekeyAck(5, testKey());
  EXPECT_EQ(ack, EncodeRekeyInit(5, testKey()));  // one layout for both
  EXPECT_EQ(DecodeRekeyAck(ack).value().NewEpoch, 5u);
}

TEST(Rekey, ExtraBytesIgnoredShortRefused) {
  Bytes longer = EncodeRekeyAck(3, testKey());
  // Four bytes beyond the 4 + 32 that the payload needs.
  longer.resize(40, 0xff);
  auto decoded = DecodeRekeyAck(longer);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->NewEpoch, 3u);
  EXPECT_EQ(decoded->PublicKey, testKey());

  const Bytes short_payload(35);
  EXPECT_EQ(DecodeRekeyInit(short_payload).error(), kFrameTooShort);
  EXPECT_EQ(DecodeRekeyAck(short_payload).error(), kFrameTooShort);
}

}  // namespace
}  // namespace brisdal::packet
