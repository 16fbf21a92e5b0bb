/*
 * Writes frames in one piece and cuts arriving stream bytes back into frames. H3FrameReader keeps
 * unread bytes in one buffer with start_ marking the consumed prefix: callers Append what arrived,
 * then call Next until it yields nothing. The error kinds defined here are wrapped by the stream
 * readers and mapped to a close code at the end.
 */
#include "core/transport/quic/h3_frame.h"

#include "base/errorf.h"
#include "core/transport/quic/varint.h"

namespace brisdal::transport::quic {

const Error kErrH3FrameUnexpected = Error::New("http3: H3_FRAME_UNEXPECTED");
const Error kErrH3StreamCreation = Error::New("http3: H3_STREAM_CREATION_ERROR");
const Error kErrH3ExcessiveLoad = Error::New("http3: H3_EXCESSIVE_LOAD");

uint64_t H3CloseCode(const Error& err) {
  if (Is(err, kErrH3FrameUnexpected)) return kH3FrameUnexpected;
  if (Is(err, kErrH3StreamCreation)) return kH3StreamCreationError;
  if (Is(err, kErrH3ExcessiveLoad)) return kH3ExcessiveLoad;
  return kH3GeneralProtocolError;
}

Bytes H3FrameHeader(uint64_t type, uint64_t length) {
  Bytes out;
  AppendVarint(out, type);
  AppendVarint(out, length);
  return out;
}

Bytes EncodeH3Frame(uint64_t type, ByteView payload) {
  Bytes out = H3FrameHeader(type, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// With datagrams offered the bytes are 00 (stream type), 04 02 (SETTINGS, two bytes long), 33 01
// (the setting and its value).
Bytes ControlStreamPreface(bool datagrams) {
  Bytes settings;
  AppendVarint(settings, kH3SettingDatagram);
  AppendVarint(settings, datagrams ? 1 : 0);
  Bytes out;
  AppendVarint(out, kH3StreamControl);
  const Bytes frame = EncodeH3Frame(kH3FrameSettings, settings);
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// An empty payload or one without the setting gives false; an identifier without a whole value is
// malformed.
Result<bool> SettingsAllowDatagrams(ByteView payload) {
  bool allowed = false;
  while (!payload.empty()) {
    const auto id = ReadVarint(payload);
    if (!id) return Fail(Error::New("http3: malformed SETTINGS"));
    payload = payload.subspan(id->Size);
    const auto value = ReadVarint(payload);
    if (!value) return Fail(Error::New("http3: malformed SETTINGS"));
    payload = payload.subspan(value->Size);
    if (id->Value == kH3SettingDatagram) allowed = value->Value == 1;
  }
  return allowed;
}

void H3FrameReader::Append(ByteView data) {
  // Consumed bytes are erased only once they fill half the buffer, which spares a move per frame:
  // with 10 bytes held, start_ 6 moves the last 4 down, start_ 4 moves nothing.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), data.begin(), data.end());
}

Result<std::optional<H3Frame>> H3FrameReader::Next() {
  ByteView rest = ByteView(buffer_).subspan(start_);
  const auto type = ReadVarint(rest);
  if (!type) return std::nullopt;
  const auto length = ReadVarint(rest.subspan(type->Size));
  if (!length) return std::nullopt;
  // Checked before waiting for the payload, so an oversized frame fails on its header alone and is
  // never gathered. It also keeps the sums below from overflowing. start_ stays put, so calling
  // Next again fails again.
  if (length->Value > max_frame_) {
    return Fail(Errorf("http3: frame of %d bytes too large", length->Value));
  }
  const size_t header = type->Size + length->Size;
  if (rest.size() < header + length->Value) return std::nullopt;
  // The payload is copied out, since a later Append may move or reallocate the buffer.
  H3Frame frame{type->Value, Bytes(rest.begin() + header, rest.begin() + header + length->Value)};
  start_ += header + length->Value;
  return frame;
}

}  // namespace brisdal::transport::quic
