// The length-prefixed framing that carries session messages on a byte stream (a TLS
// connection, an HTTP/3 CONNECT stream): a 4-byte big-endian length L with
// 1 <= L <= kMaxMessageSize, then L bytes of message, frames back to back.
//
// FrameReader reassembles messages from bytes as they arrive, in pieces of any size.
// Bytes it was given stay with it until a whole frame is there, so a read that stops
// half-way through a frame (a deadline, a cancelled context) loses nothing: the next
// read completes the frame from where the last one stopped.
//
// Errors: "invalid frame length %d" for a length of 0 or above kMaxMessageSize, on
// encoding and on reading; after it the stream is out of step and the caller closes
// the connection. Thread-safety: none; the owner serialises access.
#pragma once

#include <cstddef>
#include <optional>

#include "base/bytes.h"
#include "base/error.h"

namespace brisdal::transport {

inline constexpr size_t kFrameHeaderSize = 4;

// The error for a frame length outside 1..kMaxMessageSize.
Error InvalidFrameLength(size_t length);

// One frame: header and message in one buffer, ready for a single write.
Result<Bytes> EncodeFrame(ByteView message);

class FrameReader {
 public:
  // Adds bytes read from the stream.
  void Append(ByteView data);

  // The next whole message, if its frame is complete; std::nullopt when more bytes are
  // needed. An invalid length fails, and keeps failing.
  Result<std::optional<Bytes>> Next();

  // Bytes held that no message has taken yet.
  size_t Buffered() const { return buffer_.size() - start_; }

 private:
  Bytes buffer_;
  size_t start_ = 0;  // where the unread bytes begin
};

}  // namespace brisdal::transport
