// Ed25519 signatures (RFC 8032, plain: no pre-hash, no context), as catalogs and the
// authentication payload use them.
//
// A private key is held in the 64-byte form: the 32-byte seed followed by the 32-byte
// public key. Signing uses the seed only; the public half is what verifiers are given.
//
// Errors: "ed25519: private key must be %d bytes, got %d", and OpenSSL's failures as
// "ed25519: <what>: <reason>". Verification reports a bad key, a signature of the wrong
// length and a mismatch alike, as false.
// Thread-safety: pure functions. The caller owns private keys and wipes them
// (core/keys/wipe.h) when done; copies made here are wiped before returning.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/error.h"

namespace brisdal::keys {

inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519PrivateKeySize = 64;
inline constexpr size_t kEd25519SignatureSize = 64;

using Ed25519PublicKey = std::array<uint8_t, kEd25519PublicKeySize>;

// A new private key (64-byte form) from the system's cryptographic random source.
Result<Bytes> GenerateEd25519Key();

// The public half of a 64-byte private key (its last 32 bytes); the key's size is the
// caller's to check.
Ed25519PublicKey Ed25519PublicKeyOf(ByteView private_key);

// The 64-byte signature of message under private_key (64-byte form).
Result<Bytes> Ed25519Sign(ByteView private_key, ByteView message);

// True when signature is a valid signature of message under public_key.
bool Ed25519Verify(const Ed25519PublicKey& public_key, ByteView message, ByteView signature);

}  // namespace brisdal::keys
