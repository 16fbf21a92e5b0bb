// H3RequestReader over a request stream cut into pieces by the first byte: at most one
// HEADERS frame comes out, messages are within the transport's limit, and what was
// taken and what is held never add up to more than was fed.
#include <algorithm>

#include "check.h"
#include "core/transport/conn.h"
#include "core/transport/quic/h3_request_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brisdal;
  if (size == 0) return 0;
  const size_t piece = data[0] + 1;
  ByteView rest(data + 1, size - 1);
  transport::quic::H3RequestReader reader;
  size_t fed = 0, taken = 0, headers = 0;
  while (!rest.empty()) {
    const ByteView next = rest.first(std::min(piece, rest.size()));
    rest = rest.subspan(next.size());
    fed += next.size();
    if (reader.Append(next)) return 0;
    while (auto block = reader.NextHeaders()) {
      ++headers;
      taken += block->size();
    }
    for (;;) {
      auto message = reader.NextMessage();
      if (!message || !*message) break;
      FUZZ_CHECK(!(*message)->empty() && (*message)->size() <= transport::kMaxMessageSize);
      taken += (*message)->size();
    }
    FUZZ_CHECK(headers <= 1);
    FUZZ_CHECK(taken + reader.Held() <= fed);
  }
  return 0;
}
