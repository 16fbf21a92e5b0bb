/*
 * Turns a map of key id to Base64 text into fixed-size Ed25519 keys, all or nothing: the first bad
 * entry ends the loop and nothing decoded before it is returned.
 */
#include "core/controlplane/catalog/catalog_keys.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/errorf.h"

namespace brisdal::catalog {

Result<std::map<std::string, keys::Ed25519PublicKey>> DecodeCatalogKeys(
    const std::map<std::string, std::string>& catalog_keys) {
  if (catalog_keys.empty()) return Fail(Errorf("engine: catalog_keys required"));
  std::map<std::string, keys::Ed25519PublicKey> decoded;
  for (const auto& [id, text] : catalog_keys) {
    Result<Bytes> raw = Base64Decode(text);
    if (!raw) return Fail(Errorf("engine: catalog_keys[%s]: %w", id, raw.error()));
    keys::Ed25519PublicKey& key = decoded[id];
    // The copy below has no bound of its own; 31 or 33 decoded bytes must stop here.
    if (raw->size() != key.size()) {
      return Fail(
          Errorf("engine: catalog_keys[%s]: want %d bytes, got %d", id, key.size(), raw->size()));
    }
    std::copy(raw->begin(), raw->end(), key.begin());
  }
  return decoded;
}

}  // namespace brisdal::catalog
