// The session-message framing of the TLS stream (FrameReader) fed in pieces: every
// message is 1 to kMaxMessageSize bytes and encodes back to the bytes it came from.
#include <algorithm>

#include "check.h"
#include "core/transport/conn.h"
#include "core/transport/frame_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brisdal;
  if (size == 0) return 0;
  const size_t piece = data[0] + 1;
  const ByteView input(data + 1, size - 1);
  transport::FrameReader reader;
  size_t offset = 0;  // of the next message's frame in input
  for (size_t at = 0; at < input.size(); at += piece) {
    reader.Append(input.subspan(at, std::min(piece, input.size() - at)));
    for (;;) {
      auto message = reader.Next();
      if (!message) return 0;
      if (!*message) break;
      FUZZ_CHECK(!(*message)->empty() && (*message)->size() <= transport::kMaxMessageSize);
      auto frame = transport::EncodeFrame(**message);
      FUZZ_CHECK(frame.has_value());
      FUZZ_CHECK(std::equal(frame->begin(), frame->end(), input.begin() + offset));
      offset += frame->size();
    }
  }
  return 0;
}
