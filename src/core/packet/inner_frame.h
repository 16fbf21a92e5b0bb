// The inner frame: the plaintext sealed inside every wire record.
//
//   type (1) | flags (1) | padding length (2) | payload | padding
//
// Flags is 1 when padding is present and 0 when not. The payload length is not
// stored; it is what remains between the header and the padding. A frame is at most
// kMaxInnerFrameSize bytes.
//
// Errors: kInvalidMessageType, kInvalidPaddingLength, kFrameTooShort and
// kFrameExceedsMaximumSize (core/packet/errors.h), checked in the documented order.
// Thread-safety: pure functions. Decoded fields point into the input buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/error.h"
#include "core/control/message_type.h"

namespace brisdal::packet {

inline constexpr size_t kInnerHeaderSize = 4;
inline constexpr size_t kMaxInnerFrameSize = 65472;
inline constexpr size_t kMaxInnerPaddingLength = 65535;

struct InnerFrame {
  control::MessageType Type;
  uint8_t Flags;
  uint16_t PaddingLength;
  ByteView Payload;  // into the decoded buffer
  ByteView Padding;  // into the decoded buffer; empty when there is none
};

// Checks, in order: total size (kFrameExceedsMaximumSize), type (kInvalidMessageType),
// padding longer than the field can say (kInvalidPaddingLength).
Result<Bytes> EncodeInner(control::MessageType type, ByteView payload, ByteView padding);

// EncodeInner into the start of out, for building a whole record in one buffer. Out
// must hold kInnerHeaderSize + payload + padding bytes; a smaller out fails with
// kFrameExceedsMaximumSize after the checks of EncodeInner. The padding may already
// lie in its place in out (built there), and is then left as it is.
Error EncodeInnerTo(std::span<uint8_t> out, control::MessageType type, ByteView payload,
                    ByteView padding);

// Checks, in order: length (kFrameTooShort), flags (kInvalidPaddingLength), flags
// against the padding length (kInvalidPaddingLength), type (kInvalidMessageType),
// padding beyond the frame (kInvalidPaddingLength).
Result<InnerFrame> DecodeInner(ByteView frame);

}  // namespace brisdal::packet
