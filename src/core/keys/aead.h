// The record cipher of one direction: ChaCha20-Poly1305 keyed once with one of the two
// direction keys of an epoch.
//
// The caller supplies epoch and sequence for every operation; both form the 12-byte
// nonce and, as the same 12 bytes, the associated data (epoch as 4 bytes, sequence as
// 8 bytes, big-endian). The two directions never share a key, so equal nonces in the
// two directions are harmless; within one key the sender never repeats a sequence.
//
// The *To variants write into a caller's buffer (in place when out starts where the
// input starts) so that the data plane builds a record without extra copies.
//
// Errors: kBadKeyLength when a key is not 32 bytes; Open fails with "aead open: %w"
// wrapping kMessageAuthenticationFailed. Sealing fails only when OpenSSL cannot make a
// cipher context (out of memory).
// Thread-safety: a context is immutable after creation; Seal and Open may be called
// from any number of threads at once on one context.
// Ownership: contexts are shared (std::shared_ptr): a sender may keep the context it
// captured while the session moves on to new keys. The key lives only inside
// OpenSSL's cipher state, which is wiped when the last owner drops the context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytes.h"
#include "base/error.h"
#include "core/keys/cipher_pool.h"
#include "core/keys/session_keys.h"

namespace brisdal::keys {

inline constexpr size_t kTagSize = 16;
inline constexpr size_t kNonceSize = 12;

extern const Error kBadKeyLength;  // "chacha20poly1305: bad key length"
extern const Error
    kMessageAuthenticationFailed;  // "chacha20poly1305: message authentication failed"
// "aead authentication failed": what the session reports for a record that does not
// open (wrapping the cause), compared by identity by its callers.
extern const Error kAEADAuthenticationFailed;

class AEADContext {
 public:
  // kBadKeyLength unless key is 32 bytes.
  static Result<std::shared_ptr<const AEADContext>> New(ByteView key, bool is_client);

  // The ciphertext is plaintext.size() + kTagSize bytes.
  Result<Bytes> Seal(uint32_t epoch, uint64_t sequence, ByteView plaintext) const;
  // out must be exactly plaintext.size() + kTagSize bytes.
  Error SealTo(std::span<uint8_t> out, uint32_t epoch, uint64_t sequence, ByteView plaintext) const;

  Result<Bytes> Open(uint32_t epoch, uint64_t sequence, ByteView ciphertext) const;
  // out must be exactly ciphertext.size() - kTagSize bytes; wiped when opening fails.
  Error OpenTo(std::span<uint8_t> out, uint32_t epoch, uint64_t sequence,
               ByteView ciphertext) const;

  // True when the context holds the client-to-server key.
  bool IsClient() const { return is_client_; }

 private:
  AEADContext(std::unique_ptr<CipherPool> pool, bool is_client)
      : pool_(std::move(pool)), is_client_(is_client) {}

  std::unique_ptr<CipherPool> pool_;
  bool is_client_;
};

struct AEADPair {
  std::shared_ptr<const AEADContext> Send;
  std::shared_ptr<const AEADContext> Receive;
};

// The client's contexts: send with ClientToServer, receive with ServerToClient. The
// send context is made first; an error stops before the receive context.
Result<AEADPair> NewClientAEAD(const SessionKeys& keys);
// The node's contexts: send with ServerToClient, receive with ClientToServer.
Result<AEADPair> NewServerAEAD(const SessionKeys& keys);

}  // namespace brisdal::keys
