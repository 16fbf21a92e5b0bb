/*
 * Filters the catalog's nodes by state, role, location and health, then sorts copies of the
 * survivors by load.
 */
#include "core/failover/selector.h"

#include <algorithm>

namespace brisdal::failover {
namespace {

// 30 sessions on a capacity of 100 give 0.3; 5 sessions on a capacity of 0 give 5.0, far behind.
// Raising the divisor to 1 also rules out a NaN, which would break the ordering std::sort relies
// on.
double load(const model::NodeRegistryEntry& node) {
  const int64_t capacity = node.Capacity < 1 ? 1 : node.Capacity;
  return static_cast<double>(node.CurrentSessions) / static_cast<double>(capacity);
}

}  // namespace

std::vector<model::NodeRegistryEntry> Selector::CandidateNodes() const {
  std::vector<model::NodeRegistryEntry> candidates;
  for (const model::NodeRegistryEntry& node : Catalog.Nodes) {
    if (!node.Enabled || node.Draining || node.Status == model::kNodeStatusOffline) continue;
    if (node.TestOnly && Role != kRoleMaster) continue;
    if (!LocationID.empty() && node.LocationID != LocationID) continue;
    // A node never seen passes whatever its health says.
    if (!node.LastSeen.IsZero() && !node.Health.Healthy) continue;
    candidates.push_back(node);
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const model::NodeRegistryEntry& a, const model::NodeRegistryEntry& b) {
              return load(a) < load(b);
            });
  return candidates;
}

}  // namespace brisdal::failover
