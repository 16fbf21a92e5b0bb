// Decoding the catalog verification keys of a connect request: key id -> standard
// Base64 of a 32-byte Ed25519 public key. The result becomes VerifyKeys::Keys
// (core/controlplane/catalog/verify.h).
//
// The texts carry the engine's prefix because the connect sequence reports them as they
// are; the decoding lives here, beside the key format, so that the protocol core does
// not depend on the engine.
//
// Errors, the first bad entry (in key id order) ending the decoding:
//   "engine: catalog_keys required"                      no entry at all
//   "engine: catalog_keys[%s]: %w"                       bad Base64, the decoder's error kept
//   "engine: catalog_keys[%s]: want %d bytes, got %d"    not 32 bytes
// Thread-safety: a pure function.
#pragma once

#include <map>
#include <string>

#include "base/error.h"
#include "core/keys/ed25519.h"

namespace brisdal::catalog {

Result<std::map<std::string, keys::Ed25519PublicKey>> DecodeCatalogKeys(
    const std::map<std::string, std::string>& catalog_keys);

}  // namespace brisdal::catalog
