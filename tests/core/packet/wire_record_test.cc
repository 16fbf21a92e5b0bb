/*
 * Checks the outer record: a four-byte length, a four-byte epoch, an eight-byte sequence and the
 * ciphertext, with numbers in big-endian order. The length counts everything after itself.
 * Decoding takes one record off the front of a buffer and hands back the remainder, so the tests
 * also cover cut records and lengths outside the allowed range.
 */
#include "core/packet/wire_record.h"

#include <gtest/gtest.h>

#include "core/packet/errors.h"

namespace brisdal::packet {
namespace {

// A buffer of size bytes whose length field says length.
Bytes withLength(uint32_t length, size_t size) {
  // size must be at least 4 to hold the length field; the bytes after it stay zero.
  Bytes buffer(size);
  buffer[0] = uint8_t(length >> 24);
  buffer[1] = uint8_t(length >> 16);
  buffer[2] = uint8_t(length >> 8);
  buffer[3] = uint8_t(length);
  return buffer;
}

TEST(WireRecord, Layout) {
  auto record = EncodeWireRecord(0x01020304, 0x1112131415161718, Bytes{0xaa, 0xbb});
  ASSERT_TRUE(record.has_value());
  // The length is 4 + 8 + 2 = 14 and leaves out its own four bytes.
  EXPECT_EQ(*record, (Bytes{0, 0, 0, 14, 1, 2, 3, 4, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                            0xaa, 0xbb}));
}

TEST(WireRecord, CutsFirstRecordOffABuffer) {
  Bytes buffer = EncodeWireRecord(7, 9, Bytes(20, 0x55)).value();
  const Bytes second = EncodeWireRecord(8, 10, Bytes(5)).value();
  // Only three bytes of the second record follow, as can happen when a stream is read in pieces.
  buffer.insert(buffer.end(), second.begin(), second.begin() + 3);

  auto first = DecodeWireRecord(buffer);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Epoch, 7u);
  EXPECT_EQ(first->Sequence, 9u);
  EXPECT_EQ(Bytes(first->Ciphertext.begin(), first->Ciphertext.end()), Bytes(20, 0x55));
  ASSERT_EQ(first->Rest.size(), 3u);
  // The remainder is reported as too short, so it has to be kept until more bytes arrive.
  EXPECT_EQ(DecodeWireRecord(first->Rest).error(), kFrameTooShort);
}

TEST(WireRecord, DecodeLengthChecks) {
  // Epoch and sequence take 12 bytes, so a smaller length can never be valid. A length of 30 needs
  // 4 + 30 = 34 bytes in the buffer, and 33 are one short.
  struct Case {
    const char* name;
    Bytes buffer;
    Error want;  // empty: decodes
  } cases[] = {
      {"three bytes", {0, 0, 0}, kFrameTooShort},
      {"length 11", withLength(11, 16), kFrameTooShort},
      {"length 0", withLength(0, 16), kFrameTooShort},
      {"incomplete", withLength(30, 33), kFrameTooShort},
      {"length 12, empty ciphertext", withLength(12, 16), Error()},
  };
  for (const auto& c : cases) {
    auto decoded = DecodeWireRecord(c.buffer);
    if (c.want) {
      ASSERT_FALSE(decoded.has_value()) << c.name;
      EXPECT_EQ(decoded.error(), c.want) << c.name;
    } else {
      ASSERT_TRUE(decoded.has_value()) << c.name;
      EXPECT_TRUE(decoded->Ciphertext.empty());
    }
  }
}

TEST(WireRecord, OversizeLengthCarriesTheLength) {
  // Only the length field is present, yet the error is about the size: an oversize record is
  // refused at once, without waiting for its body.
  auto decoded = DecodeWireRecord(withLength(65537, 4));
  ASSERT_FALSE(decoded.has_value());
  EXPECT_TRUE(Is(decoded.error(), kFrameExceedsMaximumSize));
  EXPECT_EQ(decoded.error().Text(), "frame exceeds maximum size: 65537");

  // The largest legal length decodes once the record is complete.
  EXPECT_EQ(DecodeWireRecord(withLength(65536, 65540)).value().Ciphertext.size(), 65524u);
}

TEST(WireRecord, EncodeSizeLimit) {
  // 65524 + 12 = 65536, the largest length the decoder accepts as well.
  EXPECT_TRUE(EncodeWireRecord(1, 1, Bytes(65524)).has_value());
  EXPECT_EQ(EncodeWireRecord(1, 1, Bytes(65525)).error(), kFrameExceedsMaximumSize);
}

}  // namespace
}  // namespace brisdal::packet
