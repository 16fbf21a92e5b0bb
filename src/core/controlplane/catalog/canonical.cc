#include "core/controlplane/catalog/canonical.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/json.h"

namespace brisdal::catalog {
namespace {

// The record that is encoded: Catalog's fields under its keys, with the top-level
// lists able to be absent.
struct canon {
  std::string Version;
  std::optional<std::vector<model::Location>> Locations;
  std::optional<std::vector<model::NodeRegistryEntry>> Nodes;
  Time IssuedAt;
  Time ExpiresAt;

  template <class V>
  void JsonFields(V& v) {
    v("version", Version);
    v("locations", Locations);
    v("nodes", Nodes);
    v("issued_at", IssuedAt);
    v("expires_at", ExpiresAt);
  }
};

// A copy of list sorted by the identifier id picks; absent when list is empty.
template <class T, class Id>
std::optional<std::vector<T>> sortedCopy(const std::vector<T>& list, Id id) {
  if (list.empty()) return std::nullopt;
  std::vector<T> copy = list;
  std::sort(copy.begin(), copy.end(), [&](const T& a, const T& b) { return id(a) < id(b); });
  return copy;
}

}  // namespace

Result<std::string> canonicalPayload(const model::Catalog& catalog) {
  canon c;
  c.Version = catalog.Version;
  c.Locations = sortedCopy(catalog.Locations, [](const model::Location& l) -> const std::string& {
    return l.LocationID;
  });
  c.Nodes = sortedCopy(catalog.Nodes, [](const model::NodeRegistryEntry& n) -> const std::string& {
    return n.NodeID;
  });
  c.IssuedAt = catalog.IssuedAt.UTC();
  c.ExpiresAt = catalog.ExpiresAt.UTC();
  return json::Encode(c);
}

}  // namespace brisdal::catalog
