// HTTP/3 framing (RFC 9114 §7) for the one CONNECT stream and the control streams,
// with the HTTP datagram setting (RFC 9297) this transport depends on: the frames are
// type, length and payload, each a QUIC varint; a control stream opens with its
// stream type and a SETTINGS frame.
//
// H3FrameReader reassembles frames from stream bytes arriving in pieces; frames of
// unknown types are returned like any other and skipped by the caller.
//
// Errors: "http3: frame of %d bytes too large" for a frame above the reader's limit,
// "http3: malformed SETTINGS"; the kinds below, which choose the code a connection is
// closed with (H3CloseCode). Thread-safety: none; the owner serialises access.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/error.h"

namespace brisdal::transport::quic {

inline constexpr uint64_t kH3FrameData = 0x00;
inline constexpr uint64_t kH3FrameHeaders = 0x01;
inline constexpr uint64_t kH3FrameSettings = 0x04;
inline constexpr uint64_t kH3StreamControl = 0x00;
inline constexpr uint64_t kH3SettingDatagram = 0x33;
// The largest frame held whole (SETTINGS, HEADERS); DATA is never held whole.
inline constexpr uint64_t kMaxH3FrameSize = 1 << 20;
// The largest frame a peer's control stream may carry: SETTINGS and its like are small.
inline constexpr uint64_t kMaxH3ControlFrameSize = 16 << 10;

// Application error codes a connection is closed with.
inline constexpr uint64_t kH3NoError = 0x100;
inline constexpr uint64_t kH3GeneralProtocolError = 0x101;
inline constexpr uint64_t kH3StreamCreationError = 0x103;
inline constexpr uint64_t kH3FrameUnexpected = 0x105;
inline constexpr uint64_t kH3ExcessiveLoad = 0x107;

extern const Error kErrH3FrameUnexpected;      // "http3: H3_FRAME_UNEXPECTED"
extern const Error kErrH3StreamCreation;       // "http3: H3_STREAM_CREATION_ERROR"
extern const Error kErrH3ExcessiveLoad;        // "http3: H3_EXCESSIVE_LOAD"

// The code for closing a connection over err: the kind's, else the general error.
uint64_t H3CloseCode(const Error& err);

struct H3Frame {
  uint64_t Type = 0;
  Bytes Payload;
};

// Type and length of a frame whose payload of length bytes follows.
Bytes H3FrameHeader(uint64_t type, uint64_t length);
Bytes EncodeH3Frame(uint64_t type, ByteView payload);

// The start of our control stream: its stream type and SETTINGS with
// SETTINGS_H3_DATAGRAM = 1 when datagrams are offered (0 otherwise).
Bytes ControlStreamPreface(bool datagrams);

// Whether a SETTINGS payload carries SETTINGS_H3_DATAGRAM = 1.
Result<bool> SettingsAllowDatagrams(ByteView payload);

class H3FrameReader {
 public:
  // Frames above max_frame bytes fail.
  explicit H3FrameReader(uint64_t max_frame = kMaxH3FrameSize) : max_frame_(max_frame) {}

  void Append(ByteView data);
  // The next whole frame; std::nullopt when more bytes are needed.
  Result<std::optional<H3Frame>> Next();

 private:
  uint64_t max_frame_;
  Bytes buffer_;
  size_t start_ = 0;
};

}  // namespace brisdal::transport::quic
