/*
 * Checks which catalog nodes a Selector offers for failover, and in what order. A table of cases
 * starts from one node that passes the filters, applies a small change to the node or the
 * selector, and looks only at whether the node is still offered. Two further tests fill the
 * catalog directly, to fix the order by load and to show that a location's own record does not
 * affect the result.
 */
#include "core/failover/selector.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace brisdal::failover {
namespace {

// Baseline that a selector for de-fra keeps, so a dropped node can be put down to the change its
// case makes. LastSeen is left unset, which the table treats as never seen.
model::NodeRegistryEntry healthyNode(std::string id) {
  return {.NodeID = std::move(id), .LocationID = "de-fra", .Status = "online", .Enabled = true};
}

std::vector<std::string> ids(const std::vector<model::NodeRegistryEntry>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.NodeID);
  return out;
}

struct FilterCase {
  std::string name;
  std::function<void(Selector&, model::NodeRegistryEntry&)> change;
  bool candidate;
};

class CandidateFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(CandidateFilter, KeepsOrDropsTheNode) {
  Selector selector{.LocationID = "de-fra"};
  model::NodeRegistryEntry node = healthyNode("n1");
  GetParam().change(selector, node);
  // The list copies node, so the change has to be applied before this line to reach the selector.
  selector.Catalog.Nodes = {node};
  EXPECT_EQ(selector.CandidateNodes().size(), GetParam().candidate ? 1u : 0u);
}

// A set LastSeen is what makes Health count: an unhealthy node without it is kept, and the same
// node with it is dropped.
const Time kSeen = Time::Date(2030, 1, 1, 0, 0, 0, 0);

// Status and location are matched exactly, case included. Only "offline" drops a node, so
// "Offline" and an empty status pass, while "DE-FRA" does not match "de-fra".
INSTANTIATE_TEST_SUITE_P(
    Nodes, CandidateFilter,
    ::testing::Values(
        FilterCase{"Healthy", [](auto&, auto&) {}, true},
        FilterCase{"Disabled", [](auto&, auto& n) { n.Enabled = false; }, false},
        FilterCase{"Draining", [](auto&, auto& n) { n.Draining = true; }, false},
        FilterCase{"Offline", [](auto&, auto& n) { n.Status = "offline"; }, false},
        FilterCase{"OfflineCapitalised", [](auto&, auto& n) { n.Status = "Offline"; }, true},
        FilterCase{"EmptyStatus", [](auto&, auto& n) { n.Status = ""; }, true},
        FilterCase{"TestOnly", [](auto&, auto& n) { n.TestOnly = true; }, false},
        FilterCase{"TestOnlyForMaster",
                   [](auto& s, auto& n) {
                     n.TestOnly = true;
                     // This role lifts the test-only filter; the next case shows that "Master"
                     // does not.
                     s.Role = "master";
                   },
                   true},
        FilterCase{"TestOnlyForOtherRole",
                   [](auto& s, auto& n) {
                     n.TestOnly = true;
                     s.Role = "Master";
                   },
                   false},
        FilterCase{"OtherLocation", [](auto&, auto& n) { n.LocationID = "us-nyc"; }, false},
        FilterCase{"LocationDiffersInCase", [](auto&, auto& n) { n.LocationID = "DE-FRA"; }, false},
        FilterCase{"AnyLocation",
                   [](auto& s, auto& n) {
                     // An empty location on the selector turns the location filter off, so a node
                     // from elsewhere is kept.
                     s.LocationID = "";
                     n.LocationID = "us-nyc";
                   },
                   true},
        FilterCase{"NeverSeenUnhealthy", [](auto&, auto& n) { n.Health.Healthy = false; }, true},
        FilterCase{"SeenUnhealthy", [](auto&, auto& n) { n.LastSeen = kSeen; }, false},
        FilterCase{"SeenHealthy",
                   [](auto&, auto& n) {
                     n.LastSeen = kSeen;
                     n.Health.Healthy = true;
                   },
                   true}),
    [](const auto& info) { return info.param.name; });

TEST(CandidateNodes, OrderedByLoad) {
  Selector selector;
  auto node = [](std::string id, int64_t sessions, int64_t capacity) {
    model::NodeRegistryEntry n = healthyNode(std::move(id));
    n.CurrentSessions = sessions;
    n.Capacity = capacity;
    return n;
  };
  // 0/0 counts as 0/1, and 2/-5 as 2/1.
  selector.Catalog.Nodes = {node("half", 5, 10), node("tenth", 10, 100), node("idle", 0, 0),
                            node("negative-capacity", 2, -5), node("over", 30, 20)};
  // Ascending sessions over capacity: 0, 10/100 = 0.1, 5/10 = 0.5, 30/20 = 1.5, then 2.
  EXPECT_EQ(ids(selector.CandidateNodes()),
            (std::vector<std::string>{"idle", "tenth", "half", "over", "negative-capacity"}));
}

TEST(CandidateNodes, LocationRecordsPlayNoPart) {
  Selector selector{.LocationID = "de-fra"};
  // The record disables the very location the selector asks for, so the node would be lost if the
  // filter consulted it.
  selector.Catalog.Locations = {{.LocationID = "de-fra", .Enabled = false}};
  selector.Catalog.Nodes = {healthyNode("n1")};
  EXPECT_EQ(ids(selector.CandidateNodes()), std::vector<std::string>{"n1"});
}

}  // namespace
}  // namespace brisdal::failover
