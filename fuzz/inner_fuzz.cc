// DecodeInner over arbitrary plaintext: whatever it accepts must encode back to the
// same bytes, and its views must stay inside the input.
#include <algorithm>

#include "check.h"
#include "core/packet/inner_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brisdal;
  const ByteView input(data, size);
  auto frame = packet::DecodeInner(input);
  if (!frame) return 0;
  FUZZ_CHECK(packet::kInnerHeaderSize + frame->Payload.size() + frame->Padding.size() == size);
  FUZZ_CHECK(frame->Padding.size() == frame->PaddingLength);
  FUZZ_CHECK((frame->Flags == 1) == !frame->Padding.empty());
  // Frames above the encoder's limit decode (a record may carry them) but cannot be
  // encoded again.
  if (size > packet::kMaxInnerFrameSize) return 0;
  auto encoded = packet::EncodeInner(frame->Type, frame->Payload, frame->Padding);
  FUZZ_CHECK(encoded.has_value());
  FUZZ_CHECK(std::equal(encoded->begin(), encoded->end(), input.begin(), input.end()));
  return 0;
}
