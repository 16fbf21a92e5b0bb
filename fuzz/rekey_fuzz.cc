// DecodeRekeyInit and DecodeRekeyAck over an arbitrary payload: both read the same
// 36-byte layout, and what they read must encode back to the payload's first 36 bytes.
#include <algorithm>

#include "check.h"
#include "core/packet/rekey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brisdal;
  const ByteView input(data, size);
  auto init = packet::DecodeRekeyInit(input);
  auto ack = packet::DecodeRekeyAck(input);
  FUZZ_CHECK(init.has_value() == ack.has_value());
  if (!init) return 0;
  FUZZ_CHECK(init->NewEpoch == ack->NewEpoch && init->PublicKey == ack->PublicKey);
  const Bytes encoded = packet::EncodeRekeyInit(init->NewEpoch, init->PublicKey);
  FUZZ_CHECK(encoded == packet::EncodeRekeyAck(ack->NewEpoch, ack->PublicKey));
  FUZZ_CHECK(std::equal(encoded.begin(), encoded.end(), input.begin(),
                        input.begin() + packet::kRekeyPayloadSize));
  return 0;
}
