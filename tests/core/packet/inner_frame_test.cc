/*
 * Checks the frame that holds a message type, a flags byte, a big-endian padding length, the
 * payload and the padding. Frames are encoded and compared byte for byte, and decoded both from
 * the encoder's output and from hand-written bytes. Several cases break more than one rule at
 * once, to fix which error is reported first.
 */
#include "core/packet/inner_frame.h"

#include <gtest/gtest.h>

#include "core/packet/errors.h"

namespace brisdal::packet {
namespace {

using control::MessageType;

TEST(InnerFrame, EmptyDataFrameIsFourBytes) {
  auto frame = EncodeInner(MessageType::kData, {}, {});
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(*frame, (Bytes{0x10, 0x00, 0x00, 0x00}));
  auto decoded = DecodeInner(*frame);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->Type, MessageType::kData);
  EXPECT_EQ(decoded->Flags, 0);
  EXPECT_TRUE(decoded->Payload.empty());
  EXPECT_TRUE(decoded->Padding.empty());
}

TEST(InnerFrame, LayoutAndRoundTripWithPadding) {
  const Bytes payload{1, 2, 3};
  // 258 is 0x0102, so both bytes of the length field are set and differ, and a swapped order would
  // show.
  const Bytes padding(258, 0xee);
  auto frame = EncodeInner(MessageType::kPing, payload, padding);
  ASSERT_TRUE(frame.has_value());
  ASSERT_EQ(frame->size(), 4 + 3 + 258u);
  EXPECT_EQ((Bytes(frame->begin(), frame->begin() + 7)), (Bytes{0x05, 0x01, 0x01, 0x02, 1, 2, 3}));

  auto decoded = DecodeInner(*frame);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->Type, MessageType::kPing);
  // The encoder sets flag 1 by itself when there is padding.
  EXPECT_EQ(decoded->Flags, 1);
  EXPECT_EQ(decoded->PaddingLength, 258);
  // The payload's length is not stored: it is what remains, here 265 - 4 - 258 = 3 bytes.
  EXPECT_EQ(Bytes(decoded->Payload.begin(), decoded->Payload.end()), payload);
  EXPECT_EQ(Bytes(decoded->Padding.begin(), decoded->Padding.end()), padding);
  EXPECT_EQ(decoded->Payload.data(), frame->data() + 4);  // points into the input
}

TEST(InnerFrame, TypeCodesBothWays) {
  struct Case {
    uint8_t code;
    bool valid;
  } cases[] = {{0x00, false}, {0x0a, false}, {0x22, false}, {0x11, false},
               {0x20, true},  {0x21, true},  {0x01, true},  {0x10, true}};
  for (const auto& c : cases) {
    const auto type = static_cast<MessageType>(c.code);
    auto encoded = EncodeInner(type, Bytes{9}, {});
    // Written by hand, because the encoder refuses the invalid types and could not supply a frame
    // for the decoder.
    const Bytes frame{c.code, 0, 0, 0, 9};
    auto decoded = DecodeInner(frame);
    if (c.valid) {
      EXPECT_TRUE(encoded.has_value()) << int(c.code);
      EXPECT_TRUE(decoded.has_value()) << int(c.code);
    } else {
      EXPECT_EQ(encoded.error(), kInvalidMessageType) << int(c.code);
      EXPECT_EQ(decoded.error(), kInvalidMessageType) << int(c.code);
    }
  }
}

TEST(InnerFrame, DecodeErrorsInOrder) {
  // Flags and padding length have to agree: flag 1 needs a length above zero, and flags 0 needs
  // zero. That check comes before the type check, so a frame with both faults reports the padding.
  // In the last case the length says 3 but only 2 bytes follow the header.
  struct Case {
    const char* name;
    Bytes frame;
    Error want;
  } cases[] = {
      {"three bytes", {0x10, 0, 0}, kFrameTooShort},
      {"flags 2 beats bad type", {0x00, 0x02, 0, 0}, kInvalidPaddingLength},
      {"flags 0 with padding beats bad type",
       {0x00, 0x00, 0, 5, 1, 2, 3, 4, 5},
       kInvalidPaddingLength},
      {"flags 1 without padding", {0x10, 0x01, 0, 0}, kInvalidPaddingLength},
      {"bad type", {0x0a, 0x00, 0, 0}, kInvalidMessageType},
      {"padding beyond frame", {0x10, 0x01, 0, 3, 1, 2}, kInvalidPaddingLength},
  };
  for (const auto& c : cases) {
    auto decoded = DecodeInner(c.frame);
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(decoded.error(), c.want) << c.name;
  }
}

TEST(InnerFrame, PaddingFillingTheWholeBody) {
  // Padding may use up the body completely, which leaves an empty payload and no error.
  auto decoded = DecodeInner(Bytes{0x10, 0x01, 0, 2, 7, 8});
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->Payload.empty());
  EXPECT_EQ(decoded->Padding.size(), 2u);
}

TEST(InnerFrame, SizeLimit) {
  const Bytes payload(65400);
  // 4 + 65400 + 68 = 65472 bytes is the largest frame; 69 bytes of padding go one over.
  EXPECT_TRUE(EncodeInner(MessageType::kData, payload, Bytes(68)).has_value());
  EXPECT_EQ(EncodeInner(MessageType::kData, payload, Bytes(69)).error(), kFrameExceedsMaximumSize);
  // The size check comes before the type check.
  EXPECT_EQ(EncodeInner(MessageType{0}, payload, Bytes(69)).error(), kFrameExceedsMaximumSize);
}

TEST(InnerFrame, EncodeToCallerBuffer) {
  Bytes buffer(10, 0xaa);
  // The frame takes 4 + 2 + 1 = 7 bytes, and the rest of a larger buffer must stay untouched.
  ASSERT_FALSE(EncodeInnerTo(buffer, MessageType::kData, Bytes{1, 2}, Bytes{3}));
  EXPECT_EQ(buffer, (Bytes{0x10, 0x01, 0, 1, 1, 2, 3, 0xaa, 0xaa, 0xaa}));
  // One byte short of the 7 needed.
  Bytes small(6);
  EXPECT_EQ(EncodeInnerTo(small, MessageType::kData, Bytes{1, 2}, Bytes{3}),
            kFrameExceedsMaximumSize);
}

}  // namespace
}  // namespace brisdal::packet
