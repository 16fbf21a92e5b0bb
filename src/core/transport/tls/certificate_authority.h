// A small certificate authority for nodes that are not under a public one (test
// set-ups, the demo, the node's make-pki tool): an ECDSA P-256 root and the server
// certificates it issues for DNS names and IP addresses, in PEM and DER.
//
// A client trusts such a node through the root (a CA file or CertPool) and pins it by
// SPKIDigest (core/transport/pin.h) of the leaf.
//
// Errors: "pki: invalid DNS name %q", "pki: invalid IP address %q", and OpenSSL's
// failures as "pki: <what>: <reason>".
// Thread-safety: Issue may be called from several threads at once; the authority's
// key never leaves it. Ownership: the authority owns its key and frees it on
// destruction.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/transport/dial_config.h"
#include "core/transport/tls/tls_config.h"

namespace brisdal::transport::tlsstream {

struct IssuedCert {
  std::string CertPEM;
  std::string KeyPEM;  // the certificate's private key, PKCS#8 PEM
  Bytes DER;           // the certificate
};

class CertificateAuthority {
 public:
  // A new root "CN=<common_name>" with its own key, valid from an hour ago for
  // validity.
  static Result<std::unique_ptr<CertificateAuthority>> New(const std::string& common_name,
                                                           std::chrono::hours validity);
  ~CertificateAuthority();
  CertificateAuthority(const CertificateAuthority&) = delete;
  CertificateAuthority& operator=(const CertificateAuthority&) = delete;

  // A server certificate with a new key for the given names ("node.example") and IP
  // addresses ("192.0.2.10", "2001:db8::1"), valid from an hour ago for validity.
  // Its common name is the first name (or address).
  Result<IssuedCert> Issue(const std::vector<std::string>& dns_names,
                           const std::vector<std::string>& ips,
                           std::chrono::hours validity) const;

  const IssuedCert& Root() const { return root_; }
  // A pool trusting only this root.
  std::shared_ptr<const CertPool> Pool() const;
  // What a server presents: the leaf followed by this root.
  ServerConfig ServerConfigFor(const IssuedCert& leaf) const;

 private:
  struct Key;
  explicit CertificateAuthority(std::unique_ptr<Key> key);

  std::unique_ptr<Key> key_;
  IssuedCert root_;
};

}  // namespace brisdal::transport::tlsstream
