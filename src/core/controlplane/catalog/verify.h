// Verifying a signed catalog: known key, Ed25519 signature over the canonical payload
// (core/controlplane/catalog/canonical.h), validity window.
//
// Checks, in this order, each ending the verification:
//   1. the key id is in the key set, else "unknown catalog signing key: %s" (so an
//      unknown key is reported before the signature is looked at);
//   2. the canonical payload encodes, else the encoder's error unchanged;
//   3. the signature (64 bytes) verifies, else kInvalidCatalogSignature;
//   4. IssuedAt <= now <= ExpiresAt (both bounds inclusive), else kCatalogExpired, for a
//      catalog that is not yet valid too. A catalog without "expires_at" always fails.
// The engine wraps the result as "engine: catalog verify: %w".
//
// Thread-safety: pure functions. Verify reads the wall clock at each call, so the same
// catalog can verify now and fail at a later reconnect.
#pragma once

#include <map>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "core/controlplane/model/catalog.h"
#include "core/keys/ed25519.h"

namespace brisdal::catalog {

extern const Error kInvalidCatalogSignature;  // "invalid catalog signature"
extern const Error kCatalogExpired;           // "catalog expired"

// The verification key set: key id -> Ed25519 public key.
struct VerifyKeys {
  std::map<std::string, keys::Ed25519PublicKey> Keys;
};

// Verifies at the current wall-clock time.
Error Verify(const VerifyKeys& keys, const model::SignedCatalog& signed_catalog);

// Verifies as if the time were now.
Error VerifyAt(const VerifyKeys& keys, const model::SignedCatalog& signed_catalog, Time now);

}  // namespace brisdal::catalog
