// The AUTH payload: the client's proof that it holds an access ticket and the device
// key, bound to one session.
//
//   ticket length (2, big-endian) | ticket | Ed25519 signature (64)
//
// The device key signs the binding digest SHA-256(kAuthBindLabel || transcript ||
// ticket), where the transcript is the session's HandshakeInit || HandshakeResp, so a
// payload cannot be replayed into another session.
//
// Errors: EncodeAuthPayload "device private key required" (a key other than 64 bytes,
// checked first) and "ticket too large" (over 65535 bytes); DecodeAuthPayload
// kMalformedAuthPayload wrapped with the sizes; VerifyAuthSignature
// kDeviceSignatureInvalid. Thread-safety: pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "core/keys/ed25519.h"

namespace brisdal::ticket {

inline constexpr size_t kMaxTicketSize = 65535;
inline constexpr size_t kAuthSignatureSize = keys::kEd25519SignatureSize;

using Digest = std::array<uint8_t, 32>;

// device_key is the 64-byte Ed25519 private key (seed, then public key).
Result<Bytes> EncodeAuthPayload(std::string_view ticket, ByteView transcript, ByteView device_key);

// The digest the device key signs.
Digest authBindMessage(ByteView transcript, std::string_view ticket);

// The node's view of a payload; both fields point into it.
struct AuthPayload {
  std::string_view Ticket;
  ByteView Signature;
};

// Accepts exactly ticket length + ticket + 64-byte signature, nothing more or less.
Result<AuthPayload> DecodeAuthPayload(ByteView payload);

// Checks the signature over this session's binding digest.
Error VerifyAuthSignature(const AuthPayload& payload, ByteView transcript,
                          const keys::Ed25519PublicKey& device_key);

}  // namespace brisdal::ticket
