#include "core/packet/inner_frame.h"

#include <cstring>

#include "base/big_endian.h"
#include "core/packet/errors.h"

namespace brisdal::packet {

using control::IsValidType;
using control::MessageType;

Error EncodeInnerTo(std::span<uint8_t> out, MessageType type, ByteView payload, ByteView padding) {
  const size_t size = kInnerHeaderSize + payload.size() + padding.size();
  if (size > kMaxInnerFrameSize) return kFrameExceedsMaximumSize;
  if (!IsValidType(type)) return kInvalidMessageType;
  if (padding.size() > kMaxInnerPaddingLength) return kInvalidPaddingLength;
  if (out.size() < size) return kFrameExceedsMaximumSize;

  out[0] = static_cast<uint8_t>(type);
  out[1] = padding.empty() ? 0 : 1;
  PutBigEndian(&out[2], static_cast<uint16_t>(padding.size()));
  // memcpy with a null source is undefined even for zero bytes.
  if (!payload.empty()) std::memcpy(&out[kInnerHeaderSize], payload.data(), payload.size());
  uint8_t* padding_at = &out[kInnerHeaderSize + payload.size()];
  if (!padding.empty() && padding.data() != padding_at) {
    std::memcpy(padding_at, padding.data(), padding.size());
  }
  return Error();
}

Result<Bytes> EncodeInner(MessageType type, ByteView payload, ByteView padding) {
  const size_t size = kInnerHeaderSize + payload.size() + padding.size();
  // Repeated here so that an oversized frame is refused before memory is allocated for it.
  if (size > kMaxInnerFrameSize) return Fail(kFrameExceedsMaximumSize);
  Bytes frame(size);
  if (Error err = EncodeInnerTo(frame, type, payload, padding)) return Fail(err);
  return frame;
}

Result<InnerFrame> DecodeInner(ByteView frame) {
  if (frame.size() < kInnerHeaderSize) return Fail(kFrameTooShort);
  const auto type = static_cast<MessageType>(frame[0]);
  const uint8_t flags = frame[1];
  const auto padding_length = GetBigEndian<uint16_t>(&frame[2]);
  if (flags > 1) return Fail(kInvalidPaddingLength);
  // Flag and length must agree: flag 1 with length 0 and flag 0 with length 5 are both refused.
  if ((flags == 1) != (padding_length > 0)) return Fail(kInvalidPaddingLength);
  if (!IsValidType(type)) return Fail(kInvalidMessageType);
  // The subtraction cannot wrap, because shorter frames were refused at the top. Padding may fill
  // everything after the header, leaving an empty payload.
  if (padding_length > frame.size() - kInnerHeaderSize) return Fail(kInvalidPaddingLength);
  // With 10 bytes after the header and a padding length of 4, the payload is the first 6 and the
  // padding the last 4.
  const size_t payload_end = frame.size() - padding_length;
  return InnerFrame{
      .Type = type,
      .Flags = flags,
      .PaddingLength = padding_length,
      .Payload = frame.subspan(kInnerHeaderSize, payload_end - kInnerHeaderSize),
      .Padding = frame.subspan(payload_end),
  };
}

}  // namespace brisdal::packet
