// DecodeHandshakeResp over an arbitrary answer: what it accepts must encode back to the
// same bytes (a message without the padding length field gains a zero one).
#include <algorithm>

#include "check.h"
#include "core/packet/handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brisdal;
  const ByteView input(data, size);
  auto msg = packet::DecodeHandshakeResp(input);
  if (!msg) return 0;
  FUZZ_CHECK(size <= packet::kMaxHandshakeSize);
  auto encoded = packet::EncodeHandshakeResp(*msg);
  FUZZ_CHECK(encoded.has_value());
  if (size == packet::kHandshakeRespHeaderSize - 2) {
    FUZZ_CHECK(encoded->size() == packet::kHandshakeRespHeaderSize);
    FUZZ_CHECK(std::equal(input.begin(), input.end(), encoded->begin()));
    return 0;
  }
  FUZZ_CHECK(std::equal(encoded->begin(), encoded->end(), input.begin(), input.end()));
  return 0;
}
