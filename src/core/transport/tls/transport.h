// The "tls-tcp-443" transport: TLS 1.3 over one TCP connection, session messages as
// length-prefixed frames (tls_conn.h). The fallback when QUIC does not get through.
//
// Dial: TCP connect to host:port within DialConfig::Timeout (10 s when 0) and ctx;
// TLS 1.3 handshake with chain and name verification (tls_config.h), bounded by ctx
// and by the same timeout ("tls handshake: i/o timeout");
// the version check; ECH by policy; then the SPKI pin. ECH is not available in this
// TLS stack, so "preferred" connects without it and "required" fails: without a
// configuration list "ech config list not provided", with one "ech required but not
// negotiated". Every failure after the TCP connect closes the socket.
//
// Listen (the node): address "host:port", configuration a ListenConfig, or a
// ServerConfig (tls_config.h) with the default limits. Accept takes TCP connections
// and runs their handshakes side by side, each on a task the listener owns, so a slow
// or silent client holds up nobody else: each bounded by Limits.HandshakeTimeout; at
// most Limits.MaxHandshakingPerSource from one source (further ones are closed at
// once) and Limits.MaxHandshaking in all (a newcomer then ends the oldest handshake);
// and no new connection is taken while Limits.MaxConnections are handshaking, waiting
// or accepted and open. It returns connections whose handshake succeeded, in the
// order they finished, and skips the others, telling Limits.OnDropped of each (a
// failed handshake, sent the fitting TLS alert, as "tls handshake: %w"). Close ends the handshakes still running, joins their tasks and
// closes the connections nobody accepted; accepted connections are independent of
// the listener and of each other.
//
// Errors (Dial): "tcp dial: %w", "ech config list not provided", "tls handshake: %w",
// "tls downgrade rejected: version %x", "ech required but not negotiated",
// kSPKIPinMismatch; ctx's error when it ends first.
// Both ends' sockets give a connection up once the peer has not acknowledged what was
// sent, or a keepalive probe, for the unanswered limit (kNoAnswerLimit unless set): a
// cut path ends the session in seconds, its reads failing with "tls read: connection
// timed out" (tls_conn.h).
//
// Thread-safety: Transport holds only its limit; a Listener's Accept may be called
// from one thread while another calls Close.
#pragma once

#include <chrono>

#include "core/transport/ech_policy.h"
#include "core/transport/listen_limits.h"
#include "core/transport/no_answer_limit.h"
#include "core/transport/transport.h"
#include "core/transport/tls/tls_config.h"

namespace brisdal::transport::tlsstream {

// The default bound of a client's handshake at the listener (ListenLimits).
inline constexpr std::chrono::seconds kServerHandshakeTimeout{10};

struct ListenConfig {
  ServerConfig TLS{};
  ListenLimits Limits{};
};

class Transport final : public transport::Transport {
 public:
  // unanswered_limit: how long either end's socket waits for the peer to acknowledge
  // what it sent, or a keepalive probe, before the connection ends (native_socket.h's
  // SetUnansweredLimit); tests shorten it.
  explicit Transport(std::chrono::milliseconds unanswered_limit = kNoAnswerLimit)
      : unanswered_limit_(unanswered_limit) {}
  Result<std::shared_ptr<Conn>> Dial(const Context& ctx, const DialConfig& config) override;
  // config: a ListenConfig or a ServerConfig.
  Result<std::unique_ptr<Listener>> Listen(const Context& ctx, std::string_view address,
                                           const std::any& config) override;
  transport::Profile Profile() const override { return transport::Profile(kProfileTLS); }

 private:
  const std::chrono::milliseconds unanswered_limit_;
};

}  // namespace brisdal::transport::tlsstream
