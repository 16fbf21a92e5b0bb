/*
 * Exercises the length-prefixed framing in both directions: EncodeFrame puts four length bytes
 * before a message, and FrameReader takes bytes in arbitrary pieces and gives back whole messages.
 * Append only adds bytes, and Next is then called until it has no further message. Its result has
 * three outcomes the tests keep apart: an error for a bad length, an empty optional for an
 * unfinished frame, and a message.
 */
#include "core/transport/frame_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/transport/conn.h"

namespace brisdal::transport {
namespace {

using ::testing::HasSubstr;

// The pattern repeats only after 256 bytes, because 7 is odd, so a message that is shifted or
// joined wrongly by a few bytes does not compare equal.
Bytes message(size_t n) {
  Bytes m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i * 7 + 1);
  return m;
}

// The length in network byte order, built without EncodeFrame so that it can check it: 65536
// becomes 0, 1, 0, 0.
Bytes header(uint32_t n) {
  return {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
          static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

TEST(EncodeFrameTest, LengthBounds) {
  struct Case {
    size_t size;
    bool ok;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{kMaxMessageSize, true},
                       Case{kMaxMessageSize + 1, false}}) {
    SCOPED_TRACE(c.size);
    auto frame = EncodeFrame(message(c.size));
    ASSERT_EQ(frame.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(frame.error().Text(), "invalid frame length " + std::to_string(c.size));
      continue;
    }
    EXPECT_EQ(Bytes(frame->begin(), frame->begin() + 4), header(static_cast<uint32_t>(c.size)));
    EXPECT_EQ(frame->size(), 4 + c.size);
  }
}

TEST(FrameReaderTest, HeaderLengthBounds) {
  struct Case {
    uint32_t length;
    bool ok;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{65536, true}, Case{65537, false},
                       Case{0xffffffff, false}}) {
    SCOPED_TRACE(c.length);
    FrameReader reader;
    reader.Append(header(c.length));
    // A bad length must be refused from the header alone, so no body follows it; for 0xffffffff
    // one would take 4 GiB.
    if (c.ok) reader.Append(message(c.length));
    auto next = reader.Next();
    ASSERT_EQ(next.has_value(), c.ok);
    if (c.ok) {
      ASSERT_TRUE(next->has_value());
      EXPECT_EQ(**next, message(c.length));
    } else {
      EXPECT_EQ(next.error().Text(), "invalid frame length " + std::to_string(c.length));
    }
  }
}

// A read cut short anywhere inside a frame keeps what arrived; the rest completes it,
// and the frame after it is read in step.
TEST(FrameReaderTest, FrameSplitAtEveryOffset) {
  const Bytes first = *EncodeFrame(message(9));
  const Bytes second = *EncodeFrame(message(3));
  // The frame has 13 bytes, so cut runs from 0 to 13, both ends included.
  for (size_t cut = 0; cut <= first.size(); ++cut) {
    SCOPED_TRACE(cut);
    FrameReader reader;
    reader.Append(ByteView(first).first(cut));
    // At cut 13 the whole frame is already there and Next would take it, which would put the reads
    // below out of step.
    if (cut < first.size()) {
      EXPECT_EQ(*reader.Next(), std::nullopt);
    }
    reader.Append(ByteView(first).subspan(cut));
    reader.Append(second);
    EXPECT_EQ(**reader.Next(), message(9));
    EXPECT_EQ(**reader.Next(), message(3));
    EXPECT_EQ(*reader.Next(), std::nullopt);
    EXPECT_EQ(reader.Buffered(), 0u);
  }
}

TEST(FrameReaderTest, ManySmallPiecesAcrossFrames) {
  Bytes stream;
  for (size_t n : {1, 200, 65536, 2}) {
    const Bytes f = *EncodeFrame(message(n));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  FrameReader reader;
  std::vector<size_t> sizes;
  // The stream has 65755 bytes. The first piece holds two whole frames and the start of the third,
  // and the last one, of 755 bytes, completes both the third and the fourth.
  for (size_t i = 0; i < stream.size(); i += 1000) {
    reader.Append(ByteView(stream).subspan(i, std::min<size_t>(1000, stream.size() - i)));
    // An error ends this loop too, and then shows up as sizes missing from the final comparison.
    while (auto next = reader.Next()) {
      if (!next->has_value()) break;
      EXPECT_EQ(**next, message((*next)->size()));
      sizes.push_back((*next)->size());
    }
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 200, 65536, 2}));
}

}  // namespace
}  // namespace brisdal::transport
