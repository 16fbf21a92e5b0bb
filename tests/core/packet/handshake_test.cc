/*
 * Checks the two handshake messages, which carry a big-endian version, a 32-byte public key, an
 * epoch in the response only, and then padding behind a two-byte length. Round trips fix the
 * offsets of these fields. Tables of hand-built messages then walk the decoders through sizes
 * around each boundary, and a last test does the same for the encoders' limits.
 */
#include "core/packet/handshake.h"

#include <gtest/gtest.h>

#include "core/packet/errors.h"

namespace brisdal::packet {
namespace {

// Byte i holds i + 1, so the first and last key bytes, 1 and 32, can be recognised at their
// offsets.
PublicKeyBytes testKey() {
  PublicKeyBytes key;
  for (size_t i = 0; i < key.size(); i++) key[i] = static_cast<uint8_t>(i + 1);
  return key;
}

// A message of size bytes: the given fixed fields' worth of key bytes and, when it
// has room, the padding length field set to padding_length.
Bytes message(size_t fixed_size, size_t size, uint16_t padding_length) {
  // The filler also lands in the response's epoch field, which is why those cases expect
  // 0x77777777.
  Bytes msg(size, 0x77);
  msg[0] = 0;
  msg[1] = 1;
  // Without room for both bytes, the field is left out or cut. With fixed_size 34, a size of 35
  // keeps one filler byte where the length would start.
  if (size >= fixed_size + 2) {
    msg[fixed_size] = uint8_t(padding_length >> 8);
    msg[fixed_size + 1] = uint8_t(padding_length);
  }
  return msg;
}

TEST(HandshakeInit, LayoutAndRoundTrip) {
  const Bytes padding{9, 8, 7};
  auto encoded = EncodeHandshakeInit({.Version = 1, .PublicKey = testKey(), .Padding = padding});
  ASSERT_TRUE(encoded.has_value());
  // 2 for the version, 32 for the key, 2 for the padding length and 3 of padding.
  ASSERT_EQ(encoded->size(), 39u);
  EXPECT_EQ((*encoded)[0], 0);
  EXPECT_EQ((*encoded)[1], 1);
  EXPECT_EQ((*encoded)[2], 1);    // first key byte
  EXPECT_EQ((*encoded)[33], 32);  // last key byte
  EXPECT_EQ((*encoded)[34], 0);
  EXPECT_EQ((*encoded)[35], 3);

  auto decoded = DecodeHandshakeInit(*encoded);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->Version, 1);
  EXPECT_EQ(decoded->PublicKey, testKey());
  EXPECT_EQ(Bytes(decoded->Padding.begin(), decoded->Padding.end()), padding);
}

TEST(HandshakeResp, LayoutAndRoundTrip) {
  auto encoded = EncodeHandshakeResp(
      {.Version = 2, .PublicKey = testKey(), .Epoch = 0x0a0b0c0d, .Padding = {}});
  ASSERT_TRUE(encoded.has_value());
  ASSERT_EQ(encoded->size(), 40u);
  // The epoch starts at offset 34, right after the key, and the two zero bytes are the padding
  // length.
  EXPECT_EQ((Bytes(encoded->begin() + 34, encoded->end())), (Bytes{0x0a, 0x0b, 0x0c, 0x0d, 0, 0}));

  auto decoded = DecodeHandshakeResp(*encoded);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->Version, 2);  // the decoder leaves the version to the session
  EXPECT_EQ(decoded->Epoch, 0x0a0b0c0du);
  EXPECT_EQ(decoded->PublicKey, testKey());
  EXPECT_TRUE(decoded->Padding.empty());
}

struct DecodeCase {
  const char* name;
  Bytes msg;
  Error want;  // empty: decodes
  size_t padding = 0;
};

TEST(HandshakeInit, DecodeSizes) {
  // A message may end right after the key, but one byte of a length field is an error. The largest
  // message is 34 + 2 + 4060 = 4096 bytes; one more byte of padding is refused for its size even
  // though its length field is right.
  const DecodeCase cases[] = {
      {"33 bytes", message(34, 33, 0), kFrameTooShort},
      {"34 bytes: no padding field", message(34, 34, 0), Error()},
      {"35 bytes: cut padding field", message(34, 35, 0), kFrameTooShort},
      {"36 bytes, padding 0", message(34, 36, 0), Error()},
      {"36 bytes, padding 1", message(34, 36, 1), kInvalidPaddingLength},
      {"padding shorter than said", message(34, 40, 5), kInvalidPaddingLength},
      {"padding as said", message(34, 41, 5), Error(), 5},
      {"4096 bytes", message(34, 4096, 4060), Error(), 4060},
      {"4097 bytes", message(34, 4097, 4061), kFrameExceedsMaximumSize},
  };
  for (const auto& c : cases) {
    auto decoded = DecodeHandshakeInit(c.msg);
    // An empty Error converts to false, so such a case expects the message to decode.
    if (c.want) {
      ASSERT_FALSE(decoded.has_value()) << c.name;
      EXPECT_EQ(decoded.error(), c.want) << c.name;
    } else {
      ASSERT_TRUE(decoded.has_value()) << c.name;
      EXPECT_EQ(decoded->Padding.size(), c.padding) << c.name;
    }
  }
}

TEST(HandshakeResp, DecodeSizes) {
  // The epoch makes the fixed part 38 bytes, which moves each boundary up by four: 38 + 2 + 4057 =
  // 4097 is already too large.
  const DecodeCase cases[] = {
      {"37 bytes", message(38, 37, 0), kFrameTooShort},
      {"38 bytes: no padding field", message(38, 38, 0), Error()},
      {"39 bytes: cut padding field", message(38, 39, 0), kFrameTooShort},
      {"40 bytes, padding 1", message(38, 40, 1), kInvalidPaddingLength},
      {"padding as said", message(38, 43, 3), Error(), 3},
      {"4097 bytes", message(38, 4097, 4057), kFrameExceedsMaximumSize},
  };
  for (const auto& c : cases) {
    auto decoded = DecodeHandshakeResp(c.msg);
    if (c.want) {
      ASSERT_FALSE(decoded.has_value()) << c.name;
      EXPECT_EQ(decoded.error(), c.want) << c.name;
    } else {
      ASSERT_TRUE(decoded.has_value()) << c.name;
      EXPECT_EQ(decoded->Epoch, 0x77777777u) << c.name;
      EXPECT_EQ(decoded->Padding.size(), c.padding) << c.name;
    }
  }
}

TEST(Handshake, EncodeLimits) {
  EXPECT_EQ(EncodeHandshakeInit({.Padding = Bytes(4060)}).value().size(), 4096u);
  EXPECT_EQ(EncodeHandshakeInit({.Padding = Bytes(4061)}).error(), kFrameExceedsMaximumSize);
  // 38 + 2 + 4056 = 4096, so the response has room for four bytes less padding than the init
  // message.
  EXPECT_EQ(EncodeHandshakeResp({.Padding = Bytes(4056)}).value().size(), 4096u);
  EXPECT_EQ(EncodeHandshakeResp({.Padding = Bytes(4057)}).error(), kFrameExceedsMaximumSize);
  // A padding the length field cannot express is reported as such, before the size.
  EXPECT_EQ(EncodeHandshakeInit({.Padding = Bytes(65536)}).error(), kInvalidPaddingLength);
  // 65536 is one more than 16 bits can hold; cut to the field it would read as 0.
  EXPECT_EQ(EncodeHandshakeResp({.Padding = Bytes(65536)}).error(), kInvalidPaddingLength);
}

}  // namespace
}  // namespace brisdal::packet
