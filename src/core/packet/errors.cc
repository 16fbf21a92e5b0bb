/*
 * Creates the one shared instance of each codec error, which the encoders and decoders return
 * instead of building their own.
 */
#include "core/packet/errors.h"

namespace brisdal::packet {

const Error kFrameTooShort = Error::New("frame too short");
const Error kFrameExceedsMaximumSize = Error::New("frame exceeds maximum size");
const Error kInvalidPaddingLength = Error::New("invalid padding length");
const Error kInvalidMessageType = Error::New("invalid message type");

}  // namespace brisdal::packet
