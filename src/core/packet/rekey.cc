/*
 * Packs and unpacks the epoch and public key of both rekey messages through one shared encoder and
 * one shared decoder. The four public functions only pick the message type, so a layout change
 * made in the helpers reaches both messages.
 */
#include "core/packet/rekey.h"

#include <algorithm>

#include "base/big_endian.h"
#include "core/packet/errors.h"

namespace brisdal::packet {
namespace {

Bytes encodeRekeyPayload(uint32_t new_epoch, const PublicKeyBytes& public_key) {
  Bytes out(kRekeyPayloadSize);
  PutBigEndian(&out[0], new_epoch);
  // The key starts at offset 4, right behind the epoch, and its 32 bytes fill the buffer exactly.
  std::copy(public_key.begin(), public_key.end(), out.begin() + 4);
  return out;
}

template <class Payload>
Result<Payload> decodeRekeyPayload(ByteView payload) {
  // This bound keeps both fixed-offset reads below inside the payload.
  if (payload.size() < kRekeyPayloadSize) return Fail(kFrameTooShort);
  Payload out;
  out.NewEpoch = GetBigEndian<uint32_t>(&payload[0]);
  std::copy_n(&payload[4], kPublicKeySize, out.PublicKey.begin());
  return out;
}

}  // namespace

Bytes EncodeRekeyInit(uint32_t new_epoch, const PublicKeyBytes& public_key) {
  return encodeRekeyPayload(new_epoch, public_key);
}

Result<RekeyInit> DecodeRekeyInit(ByteView payload) {
  return decodeRekeyPayload<RekeyInit>(payload);
}

Bytes EncodeRekeyAck(uint32_t new_epoch, const PublicKeyBytes& public_key) {
  return encodeRekeyPayload(new_epoch, public_key);
}

Result<RekeyAck> DecodeRekeyAck(ByteView payload) { return decodeRekeyPayload<RekeyAck>(payload); }

}  // namespace brisdal::packet
