// A request stream cut into pieces by the first byte, read twice: by H3RequestReader,
// where at most one HEADERS frame comes out, messages are within the transport's limit,
// and what was taken and what is held never add up to more than was fed; and by the
// node's H3RequestStream, which answers at most once, with its chosen status or 400,
// and never gives back more window credit than arrived.
#include <algorithm>

#include "check.h"
#include "core/transport/conn.h"
#include "core/transport/quic/h3_request_reader.h"
#include "core/transport/quic/h3_request_stream.h"

namespace {

using namespace brisdal;
using transport::quic::H3RequestReader;
using transport::quic::H3RequestStream;

template <class Feed>
void inPieces(ByteView rest, size_t piece, Feed feed) {
  while (!rest.empty()) {
    const ByteView next = rest.first(std::min(piece, rest.size()));
    rest = rest.subspan(next.size());
    if (!feed(next)) return;
  }
}

void readRequest(ByteView stream, size_t piece) {
  H3RequestReader reader;
  size_t fed = 0, taken = 0, headers = 0;
  inPieces(stream, piece, [&](ByteView next) {
    fed += next.size();
    if (reader.Append(next)) return false;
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
    return true;
  });
}

void answerRequest(ByteView stream, size_t piece) {
  constexpr int kAccept = 200;
  H3RequestStream node = H3RequestStream::Server(kAccept);
  size_t fed = 0, credited = 0, answer = 0;
  inPieces(stream, piece, [&](ByteView next) {
    fed += next.size();
    if (node.Receive(0, next, false)) return false;
    if (answer == 0) answer = node.Out().Held();
    FUZZ_CHECK(node.Out().Held() == answer);
    FUZZ_CHECK(node.Status() == 0 || node.Status() == kAccept || node.Status() == 400);
    for (;;) {
      auto message = node.NextMessage();
      if (!message || !*message) break;
    }
    credited += node.TakeCredit();
    FUZZ_CHECK(credited <= fed);
    return true;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = data[0] + 1;
  const ByteView stream(data + 1, size - 1);
  readRequest(stream, piece);
  answerRequest(stream, piece);
  return 0;
}
