// The receiving side of the CONNECT request stream: HTTP/3 frames taken apart as
// their bytes arrive. DATA payloads go straight into the session-message framing
// (core/transport/frame_reader.h), so no DATA frame is ever held whole and a DATA frame may be
// of any length; HEADERS frames are collected and handed out whole; frames of other
// types are skipped without being kept.
//
// Held() is what flow control needs: the bytes received that nobody has consumed
// yet (a partial frame header, a partial HEADERS frame, message bytes not yet read).
//
// A request stream carries one HEADERS frame each way (the CONNECT, its answer): a
// second one fails with kErrH3FrameUnexpected before any of it is kept.
//
// Errors: "http3: frame of %d bytes too large" for a HEADERS frame above
// kMaxH3FrameSize; "%w: second HEADERS frame" (kErrH3FrameUnexpected); "invalid frame
// length %d" from the message framing. After an
// error the stream is out of step and the connection is closed.
// Thread-safety: none; the connection's lock guards it.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/error.h"
#include "core/transport/frame_reader.h"

namespace brisdal::transport::quic {

class H3RequestReader {
 public:
  // Takes the next bytes of the stream.
  Error Append(ByteView data);

  // The payload of the HEADERS frame once it is whole (once).
  std::optional<Bytes> NextHeaders();
  // The next whole session message.
  Result<std::optional<Bytes>> NextMessage() { return messages_.Next(); }

  // Bytes received and not yet consumed.
  size_t Held() const;

 private:
  // Moves header bytes from data into header_; true once the frame header is whole.
  bool readFrameHeader(ByteView& data);
  Error readPayload(ByteView& data);

  Bytes header_;  // a frame header still incomplete (at most two 8-byte varints)
  bool in_payload_ = false;
  uint64_t type_ = 0;       // of the frame whose payload is arriving
  uint64_t remaining_ = 0;  // its payload bytes still to come
  Bytes headers_;           // the HEADERS payload being collected
  bool headers_seen_ = false;  // the HEADERS frame began
  bool collecting_ = false;    // its payload is arriving
  std::optional<Bytes> ready_headers_;
  FrameReader messages_;
};

}  // namespace brisdal::transport::quic
