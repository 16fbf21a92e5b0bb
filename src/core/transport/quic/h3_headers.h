// HTTP/3 header sections, encoded and decoded with nghttp3's QPACK using the static
// table only (dynamic table capacity 0), so no QPACK encoder or decoder streams are
// needed.
//
// Errors: "qpack: %s" with nghttp3's text; ParseStatus's own. Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

namespace brisdal::transport::quic {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// The QPACK header block for a HEADERS frame on stream_id.
Result<Bytes> EncodeHeaders(int64_t stream_id, const HeaderFields& fields);

// The fields of a HEADERS frame's payload.
Result<HeaderFields> DecodeHeaders(int64_t stream_id, ByteView block);

// A response's ":status": exactly three digits, the first not 0 (so 100 to 999), else
// "http3: invalid :status %q".
Result<int> ParseStatus(std::string_view text);

// The value of the first field named name, or empty.
std::string HeaderValue(const HeaderFields& fields, const std::string& name);

}  // namespace brisdal::transport::quic
