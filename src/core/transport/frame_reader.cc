/*
 * Puts a length header before each message and takes messages back out: Append collects stream
 * bytes and Next cuts off one message per call, so one Append may feed several Next calls.
 */
#include "core/transport/frame_reader.h"

#include <algorithm>

#include "base/errorf.h"
#include "core/transport/conn.h"

namespace brisdal::transport {

Error InvalidFrameLength(size_t length) { return Errorf("invalid frame length %d", length); }

Result<Bytes> EncodeFrame(ByteView message) {
  const size_t n = message.size();
  if (n == 0 || n > kMaxMessageSize) return Fail(InvalidFrameLength(n));
  Bytes frame(kFrameHeaderSize + n);
  // Highest byte first: a length of 300 becomes 0, 0, 1, 44.
  frame[0] = static_cast<uint8_t>(n >> 24);
  frame[1] = static_cast<uint8_t>(n >> 16);
  frame[2] = static_cast<uint8_t>(n >> 8);
  frame[3] = static_cast<uint8_t>(n);
  std::copy(message.begin(), message.end(), frame.begin() + kFrameHeaderSize);
  return frame;
}

void FrameReader::Append(ByteView data) {
  // Drop what was consumed before growing, so the buffer stays about one frame long.
  if (start_ > 0 && (start_ == buffer_.size() || start_ >= buffer_.size() / 2)) {
    // Waiting until about half is consumed keeps the bytes moved forward roughly no more than
    // those dropped.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), data.begin(), data.end());
}

Result<std::optional<Bytes>> FrameReader::Next() {
  if (Buffered() < kFrameHeaderSize) return std::nullopt;
  const uint8_t* p = buffer_.data() + start_;
  const size_t n = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
  // Checked before waiting for the body, and start_ stays put, so a bad length fails at once and
  // again on later calls.
  if (n == 0 || n > kMaxMessageSize) return Fail(InvalidFrameLength(n));
  if (Buffered() < kFrameHeaderSize + n) return std::nullopt;
  Bytes message(p + kFrameHeaderSize, p + kFrameHeaderSize + n);
  start_ += kFrameHeaderSize + n;
  return message;
}

}  // namespace brisdal::transport
