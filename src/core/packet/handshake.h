// The two handshake messages, exchanged in clear at the start of a session.
//
//   HandshakeInit (client): version (2) | public key (32) | padding length (2) | padding
//   HandshakeResp (node):   version (2) | public key (32) | epoch (4) | padding length (2) | padding
//
// The encoders always write the padding length; the decoders also accept a message
// that ends right before it (34 or 38 bytes: no padding). A message is at most
// kMaxHandshakeSize bytes. The decoders do not check the version; the session does.
//
// Errors: kFrameTooShort, kFrameExceedsMaximumSize, kInvalidPaddingLength
// (core/packet/errors.h). Thread-safety: pure functions. A decoded Padding points
// into the input buffer; an encoded message copies it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/error.h"

namespace brisdal::packet {

inline constexpr uint16_t kProtocolVersion = 1;
inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kMaxHandshakeSize = 4096;
inline constexpr size_t kHandshakeInitHeaderSize = 36;
inline constexpr size_t kHandshakeRespHeaderSize = 40;

using PublicKeyBytes = std::array<uint8_t, kPublicKeySize>;

struct HandshakeInit {
  uint16_t Version = 0;
  PublicKeyBytes PublicKey{};
  ByteView Padding;  // empty when there is none
};

struct HandshakeResp {
  uint16_t Version = 0;
  PublicKeyBytes PublicKey{};
  uint32_t Epoch = 0;
  ByteView Padding;
};

// kInvalidPaddingLength for 65536 or more padding bytes, then kFrameExceedsMaximumSize
// when the message would exceed kMaxHandshakeSize.
Result<Bytes> EncodeHandshakeInit(const HandshakeInit& msg);
Result<Bytes> EncodeHandshakeResp(const HandshakeResp& msg);

// Checks, in order: shorter than the fixed fields (kFrameTooShort); longer than
// kMaxHandshakeSize (kFrameExceedsMaximumSize); a cut padding length field
// (kFrameTooShort); size not matching the padding length (kInvalidPaddingLength).
Result<HandshakeInit> DecodeHandshakeInit(ByteView msg);
Result<HandshakeResp> DecodeHandshakeResp(ByteView msg);

}  // namespace brisdal::packet
