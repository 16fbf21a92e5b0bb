/*
 * Creates X25519 key pairs and computes the secret shared by one pair and a peer's public key. Raw
 * 32-byte arrays become OpenSSL key objects through privateKey and publicKey, and derive runs the
 * agreement on them. Wiping is tied to the pair's move and destruction, so the early returns in
 * GenerateEphemeral need no cleanup of their own.
 */
#include "core/keys/ephemeral.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "base/errorf.h"
#include "base/random.h"
#include "core/keys/openssl_error.h"
#include "core/keys/wipe.h"

namespace brisdal::keys {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

Result<PkeyPtr> privateKey(const KeyBytes& raw) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
  if (!key) return Fail(OpenSSLError("x25519"));
  return key;
}

Result<PkeyPtr> publicKey(const KeyBytes& raw) {
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
  if (!key) return Fail(OpenSSLError("x25519"));
  return key;
}

// own must hold a private key. On failure whatever was written to out stays there for the caller
// to wipe.
Error derive(EVP_PKEY* own, EVP_PKEY* peer, KeyBytes& out) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own, nullptr));
  size_t size = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &size) != 1 || size != out.size()) {
    return OpenSSLError("x25519");
  }
  return Error();
}

}  // namespace

// Moving a std::array copies its bytes, so the source would still hold the key without the wipe.
EphemeralKeypair::EphemeralKeypair(EphemeralKeypair&& other) noexcept
    : Private(other.Private), Public(other.Public) {
  other.ZeroPrivate();
}

EphemeralKeypair& EphemeralKeypair::operator=(EphemeralKeypair&& other) noexcept {
  // On self-assignment the wipe of other would erase the pair's own private key.
  if (this != &other) {
    Private = other.Private;
    Public = other.Public;
    other.ZeroPrivate();
  }
  return *this;
}

EphemeralKeypair::~EphemeralKeypair() { ZeroPrivate(); }

void EphemeralKeypair::ZeroPrivate() { Wipe(Private); }

Result<EphemeralKeypair> GenerateEphemeral() {
  EphemeralKeypair pair;
  // Any 32 random bytes will do as a private key, because X25519 clamps the scalar during the
  // computation.
  if (Error err = RandomFill(pair.Private)) {
    return Fail(Errorf("generate ephemeral private key: %w", err));
  }
  auto key = privateKey(pair.Private);
  if (!key) return Fail(Errorf("generate ephemeral private key: %w", key.error()));
  size_t size = pair.Public.size();
  if (EVP_PKEY_get_raw_public_key(key->get(), pair.Public.data(), &size) != 1) {
    return Fail(Errorf("generate ephemeral private key: %w", OpenSSLError("x25519")));
  }
  // Pairs cannot be copied, so this moves into the Result, and the move wipes the local private
  // half.
  return pair;
}

Result<KeyBytes> SharedSecret(const EphemeralKeypair& pair, const KeyBytes& peer_public) {
  auto own = privateKey(pair.Private);
  if (!own) return Fail(Errorf("invalid private key: %w", own.error()));
  auto peer = publicKey(peer_public);
  if (!peer) return Fail(Errorf("invalid peer public key: %w", peer.error()));
  // The secret is computed in place so that no stray copy is left behind.
  Result<KeyBytes> secret;
  if (Error err = derive(own->get(), peer->get(), *secret)) {
    Wipe(*secret);
    return Fail(err);
  }
  // A low-order peer point gives zero whatever our private key is, so such a secret would be
  // predictable to anyone. Being all zeros, it needs no wipe before the error return.
  if (std::all_of(secret->begin(), secret->end(), [](uint8_t b) { return b == 0; })) {
    return Fail(Error::New("invalid peer public key: low-order point"));
  }
  return secret;
}

}  // namespace brisdal::keys
