// What one dial needs: the endpoint, the transport profile, encrypted-client-hello
// settings and the trust decisions (roots, server name, public-key pin).
//
// Thread-safety: plain values; a CertPool is immutable once shared.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core/controlplane/model/endpoint.h"

namespace brisdal::transport {

// A transport profile name; the registry keys transports by it.
using Profile = std::string;
inline constexpr std::string_view kProfileQUIC = "quic-udp-443";
inline constexpr std::string_view kProfileTLS = "tls-tcp-443";

// Encrypted client hello policy: empty means "preferred"; "preferred" offers ECH when
// a configuration list is given; "required" insists on a list and on the server's
// acceptance; any other text does not offer ECH.
using ECHPolicy = std::string;
inline constexpr std::string_view kECHPreferred = "preferred";
inline constexpr std::string_view kECHRequired = "required";

// Trusted root certificates (DER). A dial given a pool trusts exactly these roots.
struct CertPool {
  std::vector<Bytes> Certificates{};
};

struct DialConfig {
  model::Endpoint Endpoint{};    // only Host and Port are used
  transport::Profile Profile{};  // set by the racing dial to the profile being dialled
  transport::ECHPolicy ECHPolicy{};
  Bytes ECHConfigList{};                      // may be empty
  std::string ServerName{};                   // TLS server name (SNI and certificate name)
  std::shared_ptr<const CertPool> RootCAs{};  // null: the operating system's trust store
  Bytes PinnedPubKey{};  // SHA-256 of the expected SubjectPublicKeyInfo; empty: no pin check
  std::chrono::nanoseconds Timeout{0};  // connect timeout where a transport has one; 0: its default
};

}  // namespace brisdal::transport
