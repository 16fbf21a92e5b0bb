/*
 * Checks a signed catalog against a key set by rebuilding the signed bytes from the parsed
 * records; an empty Error means that it passed.
 */
#include "core/controlplane/catalog/verify.h"

#include "base/errorf.h"
#include "core/controlplane/catalog/canonical.h"

namespace brisdal::catalog {

const Error kInvalidCatalogSignature = Error::New("invalid catalog signature");
const Error kCatalogExpired = Error::New("catalog expired");

Error Verify(const VerifyKeys& keys, const model::SignedCatalog& signed_catalog) {
  return VerifyAt(keys, signed_catalog, Time::Now());
}

Error VerifyAt(const VerifyKeys& keys, const model::SignedCatalog& signed_catalog, Time now) {
  const auto key = keys.Keys.find(signed_catalog.KeyID);
  if (key == keys.Keys.end()) {
    return Errorf("unknown catalog signing key: %s", signed_catalog.KeyID);
  }
  const model::Catalog& catalog = signed_catalog.Catalog;
  // Built from the records, so spacing or key order in the received JSON cannot change the
  // outcome.
  Result<std::string> payload = canonicalPayload(catalog);
  if (!payload) return payload.error();
  if (!keys::Ed25519Verify(key->second, AsBytes(*payload), signed_catalog.Signature)) {
    return kInvalidCatalogSignature;
  }
  // Compared only after the signature holds, so these dates are the ones the signer covered.
  if (now > catalog.ExpiresAt || now < catalog.IssuedAt) return kCatalogExpired;
  return Error();
}

}  // namespace brisdal::catalog
