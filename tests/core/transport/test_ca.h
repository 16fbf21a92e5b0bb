// A throw-away certificate authority for transport tests: the node tooling's
// CertificateAuthority with a day's validity, failing the test program at once when
// OpenSSL cannot make it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/transport/tls/certificate_authority.h"

namespace brisdal::transport::testing {

using TestCert = tlsstream::IssuedCert;

class TestCA {
 public:
  // A new root with its own key.
  TestCA();

  // A leaf for the given names ("node.test") and IP addresses ("127.0.0.1").
  TestCert Issue(const std::vector<std::string>& dns_names,
                 const std::vector<std::string>& ips) const;

  const TestCert& Root() const { return ca_->Root(); }
  // A pool trusting only this root.
  std::shared_ptr<const CertPool> Pool() const { return ca_->Pool(); }
  // What a server presents: the leaf followed by this root.
  tlsstream::ServerConfig ServerConfigFor(const TestCert& leaf) const {
    return ca_->ServerConfigFor(leaf);
  }

 private:
  std::unique_ptr<tlsstream::CertificateAuthority> ca_;
};

}  // namespace brisdal::transport::testing
