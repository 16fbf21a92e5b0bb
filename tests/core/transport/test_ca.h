// A throw-away certificate authority for transport tests: an ECDSA P-256 root and leaf
// certificates it issues for given DNS names and IP addresses, in PEM and DER, plus
// the pins of both.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/transport/dial_config.h"
#include "core/transport/tls/tls_config.h"

namespace brisdal::transport::testing {

struct TestCert {
  std::string CertPEM;
  std::string KeyPEM;
  Bytes DER;
};

class TestCA {
 public:
  // A new root with its own key.
  TestCA();
  ~TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  // A leaf for the given names ("node.test") and IP addresses ("127.0.0.1").
  TestCert Issue(const std::vector<std::string>& dns_names,
                 const std::vector<std::string>& ips) const;

  const TestCert& Root() const { return root_; }
  // A pool trusting only this root.
  std::shared_ptr<const CertPool> Pool() const;
  // What a server presents: the leaf followed by this root.
  tlsstream::ServerConfig ServerConfigFor(const TestCert& leaf) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
  TestCert root_;
};

}  // namespace brisdal::transport::testing
