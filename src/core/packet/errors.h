// The format errors of the session protocol's byte codecs.
//
// Fixed error values compared by identity (Is), also through wrapping: the session
// treats kFrameTooShort from DecodeWireRecord as "wait for more bytes" on a stream,
// and reuses kFrameExceedsMaximumSize for its own reassembly limit.
#pragma once

#include "base/error.h"

namespace brisdal::packet {

extern const Error kFrameTooShort;            // "frame too short"
extern const Error kFrameExceedsMaximumSize;  // "frame exceeds maximum size"
extern const Error kInvalidPaddingLength;     // "invalid padding length"
extern const Error kInvalidMessageType;       // "invalid message type"

}  // namespace brisdal::packet
