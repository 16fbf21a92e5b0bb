// Which nodes of a verified catalog a client may connect to, best first.
//
// CandidateNodes walks the catalog's nodes in order and drops every node that is not
// Enabled, is Draining, has Status exactly "offline" (any other text passes), is
// TestOnly while Role is not exactly "master", lies in another location when
// LocationID is set (exact comparison), or was seen (LastSeen not zero) and is not
// Healthy. Location records play no part. The rest are ordered by load,
// CurrentSessions / Capacity (a Capacity below 1 counts as 1), ascending; nodes of
// equal load have no defined order.
//
// Thread-safety: a plain value; CandidateNodes returns copies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/controlplane/model/catalog.h"

namespace brisdal::failover {

// The only role that admits test-only nodes. The engine leaves Role empty.
inline constexpr std::string_view kRoleMaster = "master";

struct Selector {
  model::Catalog Catalog{};
  std::string Role{};
  std::string LocationID{};  // empty: any location

  std::vector<model::NodeRegistryEntry> CandidateNodes() const;
};

}  // namespace brisdal::failover
