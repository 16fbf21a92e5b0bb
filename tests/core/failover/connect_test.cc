#include "core/failover/connect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/errorf.h"
#include "core/transport/fake_transport.h"

namespace brisdal::failover {
namespace {

using namespace std::chrono_literals;
using transport::FakeOutcome;
using transport::FakeTransport;

// Two different failures, so a test can tell which dial's error ended up in the final message.
const Error kRefused = Error::New("connection refused");
const Error kUnreachable = Error::New("network unreachable");

// One transport profile whose dials end by endpoint host: hosts listed in outcomes_
// end that way, every other host fails with kRefused.
class FailoverTest : public ::testing::Test {
 protected:
  // The callback looks the host up at dial time, so a test may fill outcomes_ after construction.
  // The fixture shares transport_ with the registry in order to read its dials afterwards.
  FailoverTest() {
    transport_ = std::make_shared<FakeTransport>(
        std::string(transport::kProfileTLS), [this](const auto& config) {
          auto it = outcomes_.find(config.Endpoint.Host);
          return it != outcomes_.end() ? it->second : FakeOutcome{.Err = kRefused};
        });
    registry_.Register(transport_);
    policy_.TransportRacing.Primary = std::string(transport::kProfileTLS);
  }

  // A healthy node in de-fra with one endpoint per host.
  static model::NodeRegistryEntry node(std::string id, std::vector<std::string> hosts) {
    model::NodeRegistryEntry n{
        .NodeID = std::move(id), .LocationID = "de-fra", .Status = "online", .Enabled = true};
    // Makes the list present even when hosts is empty; a test that needs it absent has to reset
    // it.
    n.Endpoints.emplace();
    for (std::string& host : hosts) n.Endpoints->push_back({.Host = std::move(host), .Port = 443});
    return n;
  }

  // The location is fixed to de-fra, so nodes placed elsewhere must be skipped. Without a provider
  // the dial settings come from the catalog entry. The fixture's registry is reused, so dials add
  // up over several calls in one test.
  Result<Connected> connect(std::vector<model::NodeRegistryEntry> nodes,
                            const Context& ctx = Context(),
                            const DialConfigProvider* provider = nullptr) {
    Selector selector{.LocationID = "de-fra"};
    selector.Catalog.Nodes = std::move(nodes);
    return ConnectWithFailover(ctx, selector, registry_, provider, policy_);
  }

  // Hosts in the order the transport recorded their dials, over all connect calls of the test so
  // far.
  std::vector<std::string> dialledHosts() const {
    std::vector<std::string> hosts;
    for (const auto& dial : transport_->Dials()) hosts.push_back(dial.Config.Endpoint.Host);
    return hosts;
  }

  std::map<std::string, FakeOutcome> outcomes_;  // read by dial tasks; set before dialling
  ConnectPolicy policy_;
  std::shared_ptr<FakeTransport> transport_;
  transport::Registry registry_;  // last: joins its tasks before the rest goes
};

TEST_F(FailoverTest, SecondEndpointAnswers) {
  outcomes_["b2"] = FakeOutcome{};
  model::NodeRegistryEntry b = node("b", {"b1", "b2"});
  b.ServerName = "b.example.net";
  b.SPKIPin = Bytes(32, 0xab);
  auto connected = connect({b});
  ASSERT_TRUE(connected.has_value()) << connected.error().Text();
  EXPECT_EQ(connected->Node.NodeID, "b");
  EXPECT_EQ(connected->Conn->RemoteAddr().String(), "b2:443");
  EXPECT_EQ(dialledHosts(), (std::vector<std::string>{"b1", "b2"}));
  // Index 1 is the dial to b2, after the refused b1. The node's name and pin have to reach it just
  // as they would the first endpoint.
  const transport::DialConfig config = transport_->Dials()[1].Config;
  EXPECT_EQ(config.ServerName, "b.example.net");
  EXPECT_EQ(config.PinnedPubKey, Bytes(32, 0xab));
  EXPECT_EQ(config.Timeout, kEndpointDialTimeout);
  EXPECT_EQ(config.Profile, transport::kProfileTLS);
  EXPECT_EQ(config.RootCAs, nullptr);
}

// The node has no ServerName, so the endpoint's host takes its place, even when it is an IP
// address.
TEST_F(FailoverTest, ServerNameDefaultsToTheHost) {
  outcomes_["192.0.2.1"] = FakeOutcome{};
  ASSERT_TRUE(connect({node("a", {"192.0.2.1"})}).has_value());
  EXPECT_EQ(transport_->Dials()[0].Config.ServerName, "192.0.2.1");
}

// A name the caller resolved is dialled at its addresses, keeping its server name; a
// literal as given; a name it did not resolve is never handed to the transports.
TEST_F(FailoverTest, ResolvedHostsAreDialledByAddress) {
  outcomes_["192.0.2.8"] = FakeOutcome{};
  policy_.ResolvedHosts.emplace();
  (*policy_.ResolvedHosts)["node.example"] = {*IPAddr::Parse("192.0.2.7"),
                                              *IPAddr::Parse("192.0.2.8")};
  auto connected = connect({node("a", {"unresolved.example", "192.0.2.5", "node.example"})});
  ASSERT_TRUE(connected.has_value()) << connected.error().Text();
  EXPECT_EQ(dialledHosts(), (std::vector<std::string>{"192.0.2.5", "192.0.2.7", "192.0.2.8"}));
  EXPECT_EQ(transport_->Dials()[2].Config.ServerName, "node.example");
  EXPECT_EQ(transport_->Dials()[2].Config.Endpoint.Port, 443);
}

TEST_F(FailoverTest, ANameNeverResolvedFailsClearly) {
  policy_.ResolvedHosts.emplace();
  (*policy_.ResolvedHosts)["empty.example"] = {};
  for (const char* host : {"node.example", "empty.example"}) {
    auto connected = connect({node("a", {host})});
    ASSERT_FALSE(connected.has_value()) << host;
    EXPECT_EQ(connected.error().Text(),
              Sprintf("failover exhausted tried_nodes=a: transport unavailable: failover: %s: "
                      "no address known for the name",
                      host));
  }
  EXPECT_TRUE(transport_->Dials().empty());
}

TEST_F(FailoverTest, TriesAtMostMaxNodeAttemptsInLoadOrder) {
  std::vector<model::NodeRegistryEntry> nodes = {node("d", {"d1"}), node("c", {"c1"}),
                                                 node("b", {"b1"}), node("a", {"a1"})};
  for (size_t i = 0; i < nodes.size(); i++) {
    nodes[i].Capacity = 10;
    // Gives d, c, b, a the counts 4, 3, 2, 1 out of 10, so the order by load is the reverse of the
    // list. With the default limit of three nodes, d is never dialled.
    nodes[i].CurrentSessions = static_cast<int64_t>(nodes.size() - i);  // a least loaded
  }
  // c is the last node tried. Its error appears in the message, while the earlier refusals of a
  // and b do not.
  outcomes_["c1"] = FakeOutcome{.Err = kUnreachable};
  auto connected = connect(nodes);
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(connected.error().Text(),
            "failover exhausted tried_nodes=a,b,c: transport unavailable: network unreachable");
  EXPECT_EQ(dialledHosts(), (std::vector<std::string>{"a1", "b1", "c1"}));
  const ExhaustedError* exhausted = As<ExhaustedError>(connected.error());
  ASSERT_NE(exhausted, nullptr);
  EXPECT_EQ(exhausted->TriedNodes, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(Is(connected.error(), kTransportUnavailable));
  // The dial error survives as text alone. Callers can match kTransportUnavailable but not the
  // failure beneath it.
  EXPECT_FALSE(Is(connected.error(), kUnreachable));
}

TEST_F(FailoverTest, MaxNodeAttemptsBelowOneMeansThree) {
  policy_.MaxNodeAttempts = 0;
  auto connected =
      connect({node("a", {"a1"}), node("b", {"b1"}), node("c", {"c1"}), node("d", {"d1"})});
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(transport_->Dials().size(), 3u);
  policy_.MaxNodeAttempts = 4;
  ASSERT_FALSE(
      connect({node("a", {"a1"}), node("b", {"b1"}), node("c", {"c1"}), node("d", {"d1"})}));
  // The transport still holds the first call's dials: 3 + 4 = 7.
  EXPECT_EQ(transport_->Dials().size(), 7u);
}

// Just the list of names drops repeats and empty ids; all three nodes are dialled, including the
// second entry for a.
TEST_F(FailoverTest, TriedNodesListEachIdentifierOnce) {
  auto connected = connect({node("a", {"a1"}), node("", {"x1"}), node("a", {"a2"})});
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(As<ExhaustedError>(connected.error())->TriedNodes, std::vector<std::string>{"a"});
  EXPECT_EQ(dialledHosts().size(), 3u);
}

TEST_F(FailoverTest, NothingToTry) {
  struct Case {
    const char* name;
    std::vector<std::string> allowed;
    std::vector<model::NodeRegistryEntry> nodes;
  };
  // Allowed by id but in the wrong location, while node a is in the right location but not
  // allowed. The allowed list narrows the choice of location and does not widen it, so nothing is
  // left to try.
  model::NodeRegistryEntry elsewhere = node("nyc", {"n1"});
  elsewhere.LocationID = "us-nyc";
  const Case cases[] = {
      {"no nodes", {}, {}},
      {"allowed node of another location", {"nyc"}, {node("a", {"a1"}), elsewhere}},
  };
  for (const Case& c : cases) {
    policy_.AllowedNodeIDs = c.allowed;
    auto connected = connect(c.nodes);
    ASSERT_FALSE(connected.has_value()) << c.name;
    EXPECT_EQ(connected.error().Text(),
              "failover exhausted tried_nodes=(none): no healthy nodes available");
    EXPECT_TRUE(Is(connected.error(), kNoHealthyNodes));
  }
  EXPECT_TRUE(transport_->Dials().empty());
}

TEST_F(FailoverTest, AllowedNodeIDsKeepLoadOrder) {
  std::vector<model::NodeRegistryEntry> nodes = {node("a", {"a1"}), node("b", {"b1"}),
                                                 node("c", {"c1"})};
  nodes[0].CurrentSessions = 5;  // a is the most loaded
  // Filters the nodes and does not rank them: a is named first, but c is dialled before it because
  // a has more sessions.
  policy_.AllowedNodeIDs = {"a", "c"};
  ASSERT_FALSE(connect(nodes).has_value());
  EXPECT_EQ(dialledHosts(), (std::vector<std::string>{"c1", "a1"}));
}

// An absent list and an empty one are treated alike: the node counts as tried, and the cause is
// the plain kTransportUnavailable because no dial error exists to add.
TEST_F(FailoverTest, NodesWithoutEndpoints) {
  model::NodeRegistryEntry absent = node("a", {});
  absent.Endpoints.reset();
  auto connected = connect({absent, node("b", {})});
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(connected.error().Text(), "failover exhausted tried_nodes=a,b: transport unavailable");
  EXPECT_EQ(As<ExhaustedError>(connected.error())->Cause, kTransportUnavailable);
}

TEST_F(FailoverTest, WaitsRetryDelayAfterEveryFailedNode) {
  policy_.RetryDelay = 100ms;
  const auto start = Context::Clock::now();
  ASSERT_FALSE(connect({node("a", {"a1"}), node("b", {})}).has_value());
  // Two nodes at 100 ms each. The wait also follows the last node and the one with no endpoints; a
  // pause just between nodes would take 100 ms.
  EXPECT_GE(Context::Clock::now() - start, 200ms);
}

// The 50 ms deadline has to cut the 60 s wait short. The expected error then lists no tried nodes,
// although a is tried before the wait, and the deadline shows in the text but cannot be matched
// with Is.
TEST_F(FailoverTest, CancelledWhileWaiting) {
  policy_.RetryDelay = 60s;
  auto [ctx, cancel] = WithTimeout(Context(), 50ms);
  auto connected = connect({node("a", {"a1"})}, ctx);
  cancel();
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(
      connected.error().Text(),
      "failover exhausted tried_nodes=(none): transport unavailable: context deadline exceeded");
  EXPECT_TRUE(Is(connected.error(), kTransportUnavailable));
  EXPECT_FALSE(Is(connected.error(), kDeadlineExceeded));
}

// Gives the same answers for every node. The pin, name and ECH list start empty and the pool is
// non-null, so a test can set just the answers it wants to override.
class FixedProvider : public DialConfigProvider {
 public:
  Bytes ECHConfigList() const override { return ech_list; }
  transport::ECHPolicy ECHPolicy() const override { return "required"; }
  Bytes PinnedPubKeyFor(const model::NodeRegistryEntry&) const override { return pin; }
  std::shared_ptr<const transport::CertPool> RootCAs() const override { return roots; }
  std::string ServerNameFor(const model::NodeRegistryEntry&) const override { return server_name; }

  Bytes ech_list;
  Bytes pin;
  std::shared_ptr<const transport::CertPool> roots = std::make_shared<transport::CertPool>();
  std::string server_name;
};

// Shows how provider and catalog combine, field by field. An empty pin or name from the provider
// leaves the catalog's value in place, and a filled one replaces it. The root pool and ECH policy
// come from the provider in both calls.
TEST_F(FailoverTest, ProviderDecidesTrust) {
  outcomes_["a1"] = FakeOutcome{};
  model::NodeRegistryEntry a = node("a", {"a1"});
  a.ServerName = "catalog.example.net";
  a.SPKIPin = Bytes(32, 1);

  FixedProvider empty;  // empty answers keep the catalog's values
  ASSERT_TRUE(connect({a}, Context(), &empty).has_value());
  transport::DialConfig config = transport_->Dials().back().Config;
  EXPECT_EQ(config.ServerName, "catalog.example.net");
  EXPECT_EQ(config.PinnedPubKey, Bytes(32, 1));
  EXPECT_TRUE(config.ECHConfigList.empty());
  EXPECT_EQ(config.ECHPolicy, "required");
  // Compares pointers, so the dial must be given the provider's own pool and not a copy.
  EXPECT_EQ(config.RootCAs, empty.roots);

  // Node a is unchanged, so any difference in the second dial comes from this provider. back()
  // picks that dial, since the first is still recorded.
  FixedProvider full;
  full.ech_list = {9, 9};
  full.pin = Bytes(32, 2);
  full.server_name = "provider.example.net";
  ASSERT_TRUE(connect({a}, Context(), &full).has_value());
  config = transport_->Dials().back().Config;
  EXPECT_EQ(config.ServerName, "provider.example.net");
  EXPECT_EQ(config.PinnedPubKey, Bytes(32, 2));
  EXPECT_EQ(config.ECHConfigList, (Bytes{9, 9}));
}

// Fixes the format of the message: ids joined by commas, "(none)" for an empty list, and the cause
// after a colon.
TEST(ExhaustedError, Texts) {
  struct Case {
    std::vector<std::string> tried;
    Error cause;
    std::string text;
  };
  const Case cases[] = {
      {{}, kNoHealthyNodes, "failover exhausted tried_nodes=(none): no healthy nodes available"},
      {{"a", "b"},
       kTransportUnavailable,
       "failover exhausted tried_nodes=a,b: transport unavailable"},
      {{"a"}, Error(), "failover exhausted tried_nodes=a"},
      {{}, Error(), "failover exhausted tried_nodes=(none)"},
  };
  for (const Case& c : cases) {
    const Error err = MakeError<ExhaustedError>(c.tried, c.cause);
    EXPECT_EQ(err.Text(), c.text);
    // An empty cause adds neither a colon to the text nor an entry to Causes, so code that walks
    // the causes never meets an empty error here.
    EXPECT_EQ(err.Causes().size(), c.cause ? 1u : 0u);
  }
}

}  // namespace
}  // namespace brisdal::failover
