#include "core/failover/connect.h"

#include <algorithm>

#include "base/errorf.h"

namespace brisdal::failover {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::vector<model::NodeRegistryEntry> allowedCandidates(const Selector& selector,
                                                        const ConnectPolicy& policy) {
  std::vector<model::NodeRegistryEntry> candidates = selector.CandidateNodes();
  if (policy.AllowedNodeIDs.empty()) return candidates;
  // Erasing keeps the order of what remains, so the allowed nodes stay sorted by load whatever the
  // order of AllowedNodeIDs.
  std::erase_if(candidates, [&](const model::NodeRegistryEntry& node) {
    return !contains(policy.AllowedNodeIDs, node.NodeID);
  });
  return candidates;
}

// Fills in the catalog's values first, then overrides them. The root CAs and ECH policy are taken
// from the provider as they are, while an empty name, pin or ECH list leaves the earlier value in
// place.
transport::DialConfig dialConfigFor(const model::NodeRegistryEntry& node,
                                    const model::Endpoint& endpoint,
                                    const DialConfigProvider* provider) {
  transport::DialConfig config;
  config.Endpoint = endpoint;
  config.ServerName = node.ServerName.empty() ? endpoint.Host : node.ServerName;
  config.PinnedPubKey = node.SPKIPin;
  config.Timeout = kEndpointDialTimeout;
  if (provider == nullptr) return config;
  config.RootCAs = provider->RootCAs();
  if (std::string name = provider->ServerNameFor(node); !name.empty()) {
    config.ServerName = std::move(name);
  }
  if (Bytes pin = provider->PinnedPubKeyFor(node); !pin.empty()) {
    config.PinnedPubKey = std::move(pin);
  }
  config.ECHPolicy = provider->ECHPolicy();
  if (Bytes list = provider->ECHConfigList(); !list.empty()) config.ECHConfigList = std::move(list);
  return config;
}

const std::vector<model::Endpoint>& endpointsOf(const model::NodeRegistryEntry& node) {
  // Gives a node without an endpoint list something lasting to refer to, since the result is a
  // reference.
  static const std::vector<model::Endpoint> kNone;
  return node.Endpoints ? *node.Endpoints : kNone;
}

// The dials of one endpoint: itself, or one per address its name resolved to, each
// keeping the endpoint's server name and pin.
Result<std::vector<transport::DialConfig>> dialsFor(const transport::DialConfig& config,
                                                    const ConnectPolicy& policy) {
  const std::string& host = config.Endpoint.Host;
  if (!policy.ResolvedHosts || IPAddr::Parse(host)) return std::vector{config};
  auto found = policy.ResolvedHosts->find(host);
  if (found == policy.ResolvedHosts->end() || found->second.empty()) {
    return Fail(Errorf("failover: %s: no address known for the name", host));
  }
  std::vector<transport::DialConfig> dials;
  for (const IPAddr& address : found->second) {
    dials.push_back(config);
    dials.back().Endpoint.Host = address.String();
  }
  return dials;
}

Error exhausted(std::vector<std::string> tried, Error cause) {
  return MakeError<ExhaustedError>(std::move(tried), std::move(cause));
}

}  // namespace

Result<Connected> ConnectWithFailover(const Context& ctx, const Selector& selector,
                                      transport::Registry& registry,
                                      const DialConfigProvider* provider,
                                      const ConnectPolicy& policy) {
  const std::vector<model::NodeRegistryEntry> candidates = allowedCandidates(selector, policy);
  if (candidates.empty()) return Fail(exhausted({}, kNoHealthyNodes));
  const size_t attempts =
      policy.MaxNodeAttempts < 1 ? kDefaultMaxNodeAttempts : policy.MaxNodeAttempts;
  std::vector<std::string> tried;
  Error last_err;
  for (size_t i = 0; i < std::min(attempts, candidates.size()); i++) {
    const model::NodeRegistryEntry& node = candidates[i];
    if (!node.NodeID.empty() && !contains(tried, node.NodeID)) tried.push_back(node.NodeID);
    for (const model::Endpoint& endpoint : endpointsOf(node)) {
      auto dials = dialsFor(dialConfigFor(node, endpoint, provider), policy);
      if (!dials) {
        last_err = dials.error();
        continue;
      }
      for (const transport::DialConfig& config : *dials) {
        Result<std::shared_ptr<transport::Conn>> conn =
            registry.DialWithRacing(ctx, policy.TransportRacing, config);
        if (conn) return Connected{std::move(*conn), node};
        last_err = conn.error();
      }
    }
    if (Error err = ctx.WaitFor(policy.RetryDelay)) {
      return Fail(exhausted({}, Errorf("%w: %v", kTransportUnavailable, err)));
    }
  }
  if (!last_err) return Fail(exhausted(std::move(tried), kTransportUnavailable));
  return Fail(exhausted(std::move(tried), Errorf("%w: %v", kTransportUnavailable, last_err)));
}

}  // namespace brisdal::failover
