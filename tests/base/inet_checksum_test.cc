#include "base/inet_checksum.h"

#include <gtest/gtest.h>

#include <random>

namespace brisdal {
namespace {

// RFC 1071 as written: 16-bit words, one at a time.
uint16_t referenceChecksum(ByteView data) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < data.size(); i += 2) sum += uint32_t{data[i]} << 8 | data[i + 1];
  if (data.size() % 2 != 0) sum += uint32_t{data.back()} << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Every length around the word sizes the sum takes at once, whole and in even pieces,
// with bytes that make the carries matter (all 0xff) and random ones.
TEST(InetChecksum, MatchesTheWordByWordSum) {
  std::mt19937 rng(7);
  for (size_t len = 0; len < 70; ++len) {
    for (bool ones : {true, false}) {
      Bytes data(len);
      for (uint8_t& b : data) b = ones ? 0xff : static_cast<uint8_t>(rng());
      const ByteView view(data);
      EXPECT_EQ(ChecksumFold(ChecksumAdd(0, view)), referenceChecksum(view)) << len;
      const size_t half = len / 4 * 2;
      EXPECT_EQ(ChecksumFold(ChecksumAdd(ChecksumAdd(0, view.first(half)), view.subspan(half))),
                referenceChecksum(view))
          << len;
    }
  }
  Bytes big(65535, 0xff);
  EXPECT_EQ(ChecksumFold(ChecksumAdd(0, big)), referenceChecksum(big));
}

}  // namespace
}  // namespace brisdal
