// Connecting to one node of a location: candidates in load order (core/failover/
// selector.h), each node's endpoints in order, each endpoint through the racing dial
// (core/transport/registry.h), until one answers.
//
// ConnectWithFailover:
//   1. takes the selector's candidates, keeping only those in AllowedNodeIDs when that
//      list is not empty; none left: ExhaustedError without tried nodes, cause
//      kNoHealthyNodes;
//   2. for each of the first MaxNodeAttempts candidates (3 when below 1): notes its
//      NodeID as tried; dials its endpoints in order with the policy's racing
//      configuration (the first connection ends the whole operation with a copy of the
//      node); then, when all failed or it has none, waits RetryDelay (after the last
//      node too);
//   3. attempts used up: ExhaustedError with the tried nodes and cause
//      "transport unavailable: <last dial error>" (matching kTransportUnavailable, not
//      the dial error), or kTransportUnavailable alone when nothing was dialled;
//   4. ctx ending during a wait: ExhaustedError without tried nodes and cause
//      "transport unavailable: <ctx's error text>" (the cancellation is not matched).
// So every failure is an ExhaustedError; endpoint errors other than the last are not
// reported.
//
// Endpoint addresses: with ResolvedHosts set, an endpoint whose Host is a name is dialled
// at each of the addresses listed for it, in order, and never resolved by the
// transports (the caller resolved it while its resolver was reachable); a name it does
// not list fails that endpoint with "failover: <host>: no address known for the name".
// An address literal, or every endpoint when ResolvedHosts is unset, is dialled as given.
//
// Dial parameters per endpoint: ServerName is the node's, else the endpoint's Host;
// the pin is the node's SPKIPin; Timeout kEndpointDialTimeout. A DialConfigProvider,
// when given, supplies RootCAs and the ECH policy, and its non-empty server name, pin
// and ECH configuration list replace the catalog's.
//
// Thread-safety: ConnectWithFailover may run on several threads at once; it calls the
// provider from the calling thread only.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "base/error.h"
#include "base/ip_addr.h"
#include "core/controlplane/model/node.h"
#include "core/failover/exhausted_error.h"
#include "core/failover/selector.h"
#include "core/transport/conn.h"
#include "core/transport/dial_config.h"
#include "core/transport/registry.h"

namespace brisdal::failover {

inline constexpr int kDefaultMaxNodeAttempts = 3;
inline constexpr std::chrono::seconds kEndpointDialTimeout{10};

// The trust decisions for a dial; the engine's implementation is its trust provider.
class DialConfigProvider {
 public:
  virtual ~DialConfigProvider() = default;

  virtual Bytes ECHConfigList() const = 0;
  virtual transport::ECHPolicy ECHPolicy() const = 0;
  // Empty: the catalog's pin is used.
  virtual Bytes PinnedPubKeyFor(const model::NodeRegistryEntry& node) const = 0;
  // Null: the operating system's trust store.
  virtual std::shared_ptr<const transport::CertPool> RootCAs() const = 0;
  // Empty: the catalog's or the endpoint's name is used.
  virtual std::string ServerNameFor(const model::NodeRegistryEntry& node) const = 0;
};

struct ConnectPolicy {
  int MaxNodeAttempts = 0;  // below 1: kDefaultMaxNodeAttempts
  transport::RacingConfig TransportRacing{};
  std::chrono::nanoseconds RetryDelay{0};     // pause after each node whose endpoints all failed
  std::vector<std::string> AllowedNodeIDs{};  // not empty: only these nodes are tried
  // Set: the addresses endpoint host names are dialled at (see above).
  std::optional<std::map<std::string, std::vector<IPAddr>>> ResolvedHosts{};
};

struct Connected {
  std::shared_ptr<transport::Conn> Conn{};
  model::NodeRegistryEntry Node{};
};

// provider may be null.
Result<Connected> ConnectWithFailover(const Context& ctx, const Selector& selector,
                                      transport::Registry& registry,
                                      const DialConfigProvider* provider,
                                      const ConnectPolicy& policy);

}  // namespace brisdal::failover
