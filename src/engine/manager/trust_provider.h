// TrustProvider: the trust decisions the connection manager hands to failover for every
// dial. No ECH configuration and no policy (the transports then apply "preferred"), no
// pin of its own (the catalog's SPKI pin is used), the node's server name, and the
// root certificates.
//
// Roots: a provider made from a CA file trusts exactly the certificates in it. A
// provider without a file trusts the operating system's store, which it reads once, on
// the first dial, and keeps: reading the store costs several milliseconds per dial, and
// a connect may dial several candidates. When the store cannot be read, RootCAs is
// null and each transport reads the store itself.
//
// Errors (NewTrustWithCAFile): "engine: read CA file: %w", "engine: no PEM certificates
// in %s".
// Thread-safety: every member may be called from any thread; the pool is immutable.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "core/failover/connect.h"
#include "core/transport/dial_config.h"

namespace brisdal::engine {

class TrustProvider final : public failover::DialConfigProvider {
 public:
  // Trusts the operating system's store.
  TrustProvider() = default;
  // Trusts exactly the roots in pool (not null).
  explicit TrustProvider(std::shared_ptr<const transport::CertPool> pool);

  Bytes ECHConfigList() const override { return {}; }
  transport::ECHPolicy ECHPolicy() const override { return {}; }
  Bytes PinnedPubKeyFor(const model::NodeRegistryEntry&) const override { return {}; }
  std::shared_ptr<const transport::CertPool> RootCAs() const override;
  std::string ServerNameFor(const model::NodeRegistryEntry& node) const override {
    return node.ServerName;
  }

 private:
  std::shared_ptr<const transport::CertPool> root_cas_;  // set at construction: a CA file's
  mutable std::once_flag system_loaded_;
  mutable std::shared_ptr<const transport::CertPool> system_roots_;  // written once
};

Result<std::shared_ptr<TrustProvider>> NewTrustWithCAFile(const std::string& path);

}  // namespace brisdal::engine
