// Ephemeral X25519 key pairs and the agreement between two of them.
//
// One pair serves one agreement: the handshake or one rekey. Its owner (the session)
// calls ZeroPrivate as soon as the agreement is done; the destructor wipes the private
// half too, and moving a pair wipes the source, so a private key never lingers in a
// copy. Pairs are not copyable.
//
// Errors: "generate ephemeral private key: %w" (random source or key construction),
// "invalid private key: %w", "invalid peer public key: %w", the X25519 primitive's own
// error when it refuses a degenerate result, and "invalid peer public key: low-order
// point" for an all-zero shared secret.
// Thread-safety: the functions keep no shared state; one pair is used by one thread at
// a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/error.h"

namespace brisdal::keys {

inline constexpr size_t kKeySize = 32;
using KeyBytes = std::array<uint8_t, kKeySize>;

struct EphemeralKeypair {
  KeyBytes Private{};  // the X25519 private scalar
  KeyBytes Public{};   // the matching public key, sent to the peer

  EphemeralKeypair() = default;
  EphemeralKeypair(EphemeralKeypair&& other) noexcept;
  EphemeralKeypair& operator=(EphemeralKeypair&& other) noexcept;
  EphemeralKeypair(const EphemeralKeypair&) = delete;
  EphemeralKeypair& operator=(const EphemeralKeypair&) = delete;
  ~EphemeralKeypair();

  // Overwrites Private with zeros; Public stays.
  void ZeroPrivate();
};

// A new pair from the system's cryptographic random source.
Result<EphemeralKeypair> GenerateEphemeral();

// X25519 of our private key and the peer's public key. The caller owns the secret
// and wipes it (core/keys/wipe.h) when done.
Result<KeyBytes> SharedSecret(const EphemeralKeypair& pair, const KeyBytes& peer_public);

}  // namespace brisdal::keys
