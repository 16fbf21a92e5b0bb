/*
 * Builds and takes apart the byte string in which a client presents its ticket, and makes and
 * checks the signature that goes with it. Signing and verifying both go through authBindMessage,
 * so a signature holds only when both sides feed it the same transcript and ticket bytes. Decoding
 * settles just the layout: a decoded payload proves nothing until VerifyAuthSignature has accepted
 * it.
 */
#include "core/auth/ticket/auth_payload.h"

#include <openssl/sha.h>

#include "base/errorf.h"
#include "core/auth/ticket/bind_label.h"
#include "core/auth/ticket/errors.h"
#include "base/big_endian.h"

namespace brisdal::ticket {
namespace {

constexpr size_t kLengthSize = 2;

}  // namespace

Result<Bytes> EncodeAuthPayload(std::string_view ticket, ByteView transcript, ByteView device_key) {
  if (device_key.size() != keys::kEd25519PrivateKeySize) return Fail(kDevicePrivateKeyRequired);
  // This limit keeps the cast to uint16_t below lossless: 65535 still fits the two-byte prefix,
  // while 65536 would be written as 0.
  if (ticket.size() > kMaxTicketSize) return Fail(kTicketTooLarge);
  const Digest digest = authBindMessage(transcript, ticket);
  auto signature = keys::Ed25519Sign(device_key, digest);
  if (!signature) return Fail(signature.error());
  Bytes payload(kLengthSize);
  PutBigEndian(payload.data(), static_cast<uint16_t>(ticket.size()));
  payload.insert(payload.end(), ticket.begin(), ticket.end());
  payload.insert(payload.end(), signature->begin(), signature->end());
  return payload;
}

Digest authBindMessage(ByteView transcript, std::string_view ticket) {
  Bytes message(kAuthBindLabel.begin(), kAuthBindLabel.end());
  message.insert(message.end(), transcript.begin(), transcript.end());
  message.insert(message.end(), ticket.begin(), ticket.end());
  Digest digest;
  SHA256(message.data(), message.size(), digest.data());
  return digest;
}

Result<AuthPayload> DecodeAuthPayload(ByteView payload) {
  // Tested before the prefix is read, which needs two bytes. The minimum of 66 bytes is an empty
  // ticket with its signature.
  if (payload.size() < kLengthSize + kAuthSignatureSize) {
    return Fail(Errorf("%w: %d bytes, want at least %d", kMalformedAuthPayload, payload.size(),
                       kLengthSize + kAuthSignatureSize));
  }
  const size_t ticket_size = GetBigEndian<uint16_t>(payload.data());
  // A 300-byte ticket has the prefix 01 2C and needs exactly 2 + 300 + 64 = 366 bytes. The
  // equality keeps both subspans in range and leaves 64 bytes for the signature.
  const size_t want = kLengthSize + ticket_size + kAuthSignatureSize;
  if (payload.size() != want) {
    return Fail(Errorf("%w: %d bytes, want %d", kMalformedAuthPayload, payload.size(), want));
  }
  return AuthPayload{AsText(payload.subspan(kLengthSize, ticket_size)),
                     payload.subspan(kLengthSize + ticket_size)};
}

Error VerifyAuthSignature(const AuthPayload& payload, ByteView transcript,
                          const keys::Ed25519PublicKey& device_key) {
  const Digest digest = authBindMessage(transcript, payload.Ticket);
  if (!keys::Ed25519Verify(device_key, digest, payload.Signature)) return kDeviceSignatureInvalid;
  return Error();
}

}  // namespace brisdal::ticket
