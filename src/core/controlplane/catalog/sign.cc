/*
 * Signs the canonical encoding of a catalog, then encodes the catalog, key id and signature as one
 * JSON document.
 */
#include "core/controlplane/catalog/sign.h"

#include "base/json.h"
#include "core/controlplane/catalog/canonical.h"
#include "core/keys/ed25519.h"

namespace brisdal::catalog {

Result<std::string> SignCatalog(const model::Catalog& catalog, std::string_view key_id,
                                ByteView private_key) {
  Result<std::string> payload = canonicalPayload(catalog);
  if (!payload) return payload;
  Result<Bytes> signature = keys::Ed25519Sign(private_key, AsBytes(*payload));
  if (!signature) return Fail(signature.error());
  // Carries the catalog in the caller's order, not the sorted one; a verifier rebuilds the payload
  // for itself.
  const model::SignedCatalog document{
      .Catalog = catalog, .KeyID = std::string(key_id), .Signature = std::move(*signature)};
  return json::Encode(document);
}

}  // namespace brisdal::catalog
