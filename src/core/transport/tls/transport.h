// The "tls-tcp-443" transport: TLS 1.3 over one TCP connection, session messages as
// length-prefixed frames (tls_conn.h). The fallback when QUIC does not get through.
//
// Dial: TCP connect to host:port within DialConfig::Timeout (10 s when 0) and ctx;
// TLS 1.3 handshake with chain and name verification (tls_config.h), bounded by ctx;
// the version check; ECH by policy; then the SPKI pin. ECH is not available in this
// TLS stack, so "preferred" connects without it and "required" fails: without a
// configuration list "ech config list not provided", with one "ech required but not
// negotiated". Every failure after the TCP connect closes the socket.
//
// Listen (the node): address "host:port", configuration a ServerConfig (tls_config.h).
// Accept takes TCP connections and runs their handshakes side by side, each on a
// task the listener owns (at most kMaxConcurrentHandshakes at once, each bounded by
// kServerHandshakeTimeout), so a slow or silent client holds up nobody else; it
// returns connections whose handshake succeeded, in the order they finished, and
// skips the others. Close ends the handshakes still running, joins their tasks and
// closes the connections nobody accepted; accepted connections are independent of
// the listener and of each other.
//
// Errors (Dial): "tcp dial: %w", "ech config list not provided", "tls handshake: %w",
// "tls downgrade rejected: version %x", "ech required but not negotiated",
// kSPKIPinMismatch; ctx's error when it ends first.
// Thread-safety: Transport has no state; a Listener's Accept may be called from one
// thread while another calls Close.
#pragma once

#include <chrono>

#include "core/transport/transport.h"
#include "core/transport/tls/tls_config.h"

namespace brisdal::transport::tlsstream {

inline constexpr std::chrono::seconds kServerHandshakeTimeout{10};
inline constexpr size_t kMaxConcurrentHandshakes = 32;

extern const Error kECHConfigListNotProvided;     // "ech config list not provided"
extern const Error kECHRequiredNotNegotiated;     // "ech required but not negotiated"

class Transport final : public transport::Transport {
 public:
  Result<std::shared_ptr<Conn>> Dial(const Context& ctx, const DialConfig& config) override;
  // config: a ServerConfig.
  Result<std::unique_ptr<Listener>> Listen(const Context& ctx, std::string_view address,
                                           const std::any& config) override;
  transport::Profile Profile() const override { return transport::Profile(kProfileTLS); }
};

// The ECH decision both transports make before dialling: the error for "required"
// without a list, or none.
Error CheckECHPolicy(const DialConfig& config);
// Whether the policy insists on ECH ("required").
bool ECHRequired(const DialConfig& config);

}  // namespace brisdal::transport::tlsstream
