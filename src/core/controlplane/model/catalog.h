// The signed node catalog: what the user interface hands the engine, and the content
// its signature covers.
//
// The signature is not over the received bytes but over a canonical re-encoding of
// Catalog (core/controlplane/catalog/canonical.h), so these records are a wire format:
// members are declared in the order they are written, under their JSON keys.
// Thread-safety: plain values; a parsed catalog is never changed.
#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/json_fields.h"
#include "base/time.h"
#include "core/controlplane/model/location.h"
#include "core/controlplane/model/node.h"

namespace brisdal::model {

struct Catalog {
  std::string Version{};
  std::vector<Location> Locations{};
  std::vector<NodeRegistryEntry> Nodes{};
  Time IssuedAt{};   // valid from (inclusive)
  Time ExpiresAt{};  // valid until (inclusive); the zero time never verifies

  template <class V>
  void JsonFields(V& v) {
    v("version", Version);
    v("locations", Locations);
    v("nodes", Nodes);
    v("issued_at", IssuedAt);
    v("expires_at", ExpiresAt);
  }
};

// The document as received.
struct SignedCatalog {
  model::Catalog Catalog{};
  std::string KeyID{};  // the verification key's name in the key set
  Bytes Signature{};    // Ed25519 over the canonical payload of Catalog

  template <class V>
  void JsonFields(V& v) {
    v("catalog", Catalog);
    v("key_id", KeyID);
    v("signature", Signature);
  }
};

}  // namespace brisdal::model
