/*
 * Splits the request stream into its header block and its message bytes as they arrive. Append
 * alternates between readFrameHeader and readPayload, whose progress is kept in members so a frame
 * may be cut anywhere. DATA payload goes straight to messages_, HEADERS payload is collected until
 * whole and then waits for NextHeaders, and other payloads are skipped.
 */
#include "core/transport/quic/h3_request_reader.h"

#include <algorithm>

#include "base/errorf.h"
#include "core/transport/quic/h3_frame.h"
#include "core/transport/quic/varint.h"

namespace brisdal::transport::quic {

Error H3RequestReader::Append(ByteView data) {
  while (!data.empty()) {
    if (!in_payload_ && !readFrameHeader(data)) return Error();
    if (Error err = readPayload(data)) return err;
  }
  // A frame with an empty payload ends as soon as its header is read.
  if (in_payload_ && remaining_ == 0) return readPayload(data);
  return Error();
}

// Takes one byte at a time so that nothing past the header is consumed. False means data ran out;
// the partial header stays in header_ for the next call.
bool H3RequestReader::readFrameHeader(ByteView& data) {
  while (!data.empty()) {
    header_.push_back(data[0]);
    data = data.subspan(1);
    const auto type = ReadVarint(header_);
    if (!type) continue;
    const auto length = ReadVarint(ByteView(header_).subspan(type->Size));
    if (!length) continue;
    type_ = type->Value;
    remaining_ = length->Value;
    header_.clear();
    in_payload_ = true;
    return true;
  }
  return false;
}

Error H3RequestReader::readPayload(ByteView& data) {
  // collecting_ marks a HEADERS frame already admitted, so its later pieces skip these checks.
  // Both failures come before any of its payload is stored.
  if (type_ == kH3FrameHeaders && !collecting_) {
    if (headers_seen_) return Errorf("%w: second HEADERS frame", kErrH3FrameUnexpected);
    if (remaining_ > kMaxH3FrameSize) {
      return Errorf("http3: frame of %d bytes too large", remaining_);
    }
    headers_seen_ = true;
    collecting_ = true;
  }
  // With 3 bytes remaining and 2 at hand, take is 2 and the frame stays open for 1 more.
  const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, data.size()));
  if (type_ == kH3FrameData) {
    messages_.Append(data.first(take));
  } else if (type_ == kH3FrameHeaders) {
    headers_.insert(headers_.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(take));
  }
  data = data.subspan(take);
  remaining_ -= take;
  if (remaining_ > 0) return Error();
  if (type_ == kH3FrameHeaders) {
    ready_headers_ = std::move(headers_);
    collecting_ = false;
  }
  headers_.clear();
  in_payload_ = false;
  return Error();
}

std::optional<Bytes> H3RequestReader::NextHeaders() {
  std::optional<Bytes> block = std::move(ready_headers_);
  // A moved-from optional still holds a value, so without the reset the next call would return a
  // block again.
  ready_headers_.reset();
  return block;
}

size_t H3RequestReader::Held() const {
  return header_.size() + headers_.size() + messages_.Buffered() +
         (ready_headers_ ? ready_headers_->size() : 0);
}

}  // namespace brisdal::transport::quic
