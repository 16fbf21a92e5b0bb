// Signing a catalog: what the reference node's tooling, the demo and the tests use to
// make documents that Parse and Verify (core/controlplane/catalog/) accept.
//
// Errors: the canonical encoding's (core/controlplane/catalog/canonical.h), the signing
// key's ("ed25519: private key must be 64 bytes, got %d"), and the document encoder's.
// Thread-safety: a pure function; the caller owns and wipes the private key.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "core/controlplane/model/catalog.h"

namespace brisdal::catalog {

// The signed document {"catalog":...,"key_id":...,"signature":...} as compact JSON.
// private_key is an Ed25519 key in the 64-byte form (core/keys/ed25519.h); verifiers
// need its public half under key_id.
Result<std::string> SignCatalog(const model::Catalog& catalog, std::string_view key_id,
                                ByteView private_key);

}  // namespace brisdal::catalog
