// DecodeHeaders over any block (as a peer's HEADERS frame carries it), and ParseStatus
// over the ":status" it yields: every block ends in fields or an error, and a status
// read is three digits.
#include "check.h"
#include "core/transport/quic/h3_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brisdal::transport::quic;
  auto fields = DecodeHeaders(0, brisdal::ByteView(data, size));
  if (!fields) return 0;
  auto status = ParseStatus(HeaderValue(*fields, ":status"));
  if (status) FUZZ_CHECK(*status >= 100 && *status <= 999);
  return 0;
}
