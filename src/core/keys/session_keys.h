// The record keys of one epoch and their derivation from an X25519 shared secret.
//
// Each direction has its own 32-byte key, derived with HKDF-SHA256 (no salt) from
//   shared secret || context || epoch (4 bytes, big-endian)
// with a direction label as info. The context is the handshake transcript (both
// handshake messages as exchanged), followed for a rekey by the new epoch.
//
// Ownership: SessionKeys is move-only; Zero wipes both keys and leaves them empty, and
// the destructor and move assignment wipe what they drop.
// Errors: "hkdf derive %s: %w" with the label. Thread-safety: pure function; one
// SessionKeys is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "core/keys/ephemeral.h"

namespace brisdal::keys {

// HKDF info labels, one per direction: the protocol, its version and the direction.
// Fixed for all time: both ends of a session must derive with the same labels.
inline constexpr std::string_view kClientToServerLabel = "hux/1 c2s";
inline constexpr std::string_view kServerToClientLabel = "hux/1 s2c";
static_assert(kClientToServerLabel.size() == 9 && kServerToClientLabel.size() == 9);

struct SessionKeys {
  uint32_t Epoch = 0;
  Bytes ClientToServer;  // key of the records the client sends
  Bytes ServerToClient;  // key of the records the node sends

  SessionKeys() = default;
  SessionKeys(SessionKeys&& other) noexcept = default;
  SessionKeys& operator=(SessionKeys&& other) noexcept;
  SessionKeys(const SessionKeys&) = delete;
  SessionKeys& operator=(const SessionKeys&) = delete;
  ~SessionKeys();

  // Overwrites both keys with zeros and empties them.
  void Zero();
};

Result<SessionKeys> DeriveSessionKeys(ByteView context, uint32_t epoch,
                                      const KeyBytes& shared_secret);

}  // namespace brisdal::keys
