// The payloads of REKEY (RekeyInit) and REKEY_ACK (RekeyAck): one 36-byte layout.
//
//   new epoch (4) | public key (32)
//
// The decoders read the first 36 bytes and ignore any further ones.
// Errors: kFrameTooShort (core/packet/errors.h) for fewer than 36 bytes.
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/error.h"
#include "core/packet/handshake.h"

namespace brisdal::packet {

inline constexpr size_t kRekeyPayloadSize = 36;

struct RekeyInit {
  uint32_t NewEpoch = 0;
  PublicKeyBytes PublicKey{};
};

struct RekeyAck {
  uint32_t NewEpoch = 0;
  PublicKeyBytes PublicKey{};
};

Bytes EncodeRekeyInit(uint32_t new_epoch, const PublicKeyBytes& public_key);
Result<RekeyInit> DecodeRekeyInit(ByteView payload);

Bytes EncodeRekeyAck(uint32_t new_epoch, const PublicKeyBytes& public_key);
Result<RekeyAck> DecodeRekeyAck(ByteView payload);

}  // namespace brisdal::packet
