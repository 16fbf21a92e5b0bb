// The client credentials of a dial, kept for the next dial with the same roots:
// building them (GnuTLS parses and indexes each root) was a measurable part of a
// loopback dial, and GnuTLS lets any number of sessions share one set.
//
// A dial given a pool gets the credentials made for exactly those roots, compared by
// content, never by the pool's address, so a pool changed or replaced in place is
// never trusted in its old form. Dials on the system trust store read it each time,
// so that a root added to or removed from it counts from the next dial on.
//
// Errors: those of tlsstream::ClientCredentials. Thread-safety: Get may be called from
// any thread. Ownership: the credentials are shared with the sessions using them.
#pragma once

#include <mutex>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/transport/dial_config.h"
#include "core/transport/tls/tls_config.h"

namespace brisdal::transport::quic {

class ClientCredentialsCache {
 public:
  // roots: null for the system trust store.
  Result<tlsstream::Credentials> Get(const CertPool* roots);

 private:
  std::mutex mu_;
  std::vector<Bytes> roots_;      // guarded by mu_: what creds_ trusts
  tlsstream::Credentials creds_;  // guarded by mu_: null until the first pool
};

}  // namespace brisdal::transport::quic
