// The "quic-udp-443" transport: QUIC (ngtcp2 with GnuTLS) from an ephemeral UDP port,
// an HTTP/3 CONNECT on one request stream, HTTP/3 datagrams when both sides allow
// them. The primary transport.
//
// Dial: ECH by policy (as the TLS transport: not available in this TLS stack); each
// resolved address in turn until one answers (an address whose handshake times out
// gives way to the next; the last one's error is the dial's); the
// QUIC handshake with TLS 1.3, ALPN "h3", chain and name verification (tls_config.h),
// idle timeout kNoAnswerLimit with a PING after a fifth of it in silence, QUIC
// datagrams offered, bounded by ctx and a 10 s handshake
// timeout; then the ALPN check, the ECH check, the SPKI pin; then the CONNECT to
// "https://" + authority (the server name and port, or the dial address), accepted
// with any 2xx. Each failure after the handshake closes the connection with
// application error 0 and the reason in the table below.
//
// | failure              | close reason          | error                              |
// | ALPN not h3          | "alpn"                | "unexpected ALPN %q (want %s)"     |
// | ECH required         | "ech required"        | "ech required but not negotiated"  |
// | pin                  | "pin mismatch"        | "certificate SPKI pin mismatch"    |
// | request stream       | "open request stream" | "http3 open stream: %w"            |
// | response             | "connect response"    | "http3 CONNECT response: %w"       |
// | status not 2xx       | "connect rejected"    | "http3 CONNECT status %d"          |
// Before that: "ech config list not provided" (nothing sent), "quic dial: %w".
//
// Listen (the node): address "host:port", configuration a ListenConfig. One UDP
// socket and one I/O thread serve every client; Accept returns connections whose
// CONNECT was answered with 2xx and whose peer SETTINGS arrived, within the
// configuration's ListenLimits (endpoint.h). Closing the listener closes the
// connections it accepted.
//
// Thread-safety: Dial and Listen may run from any thread at once (the only state is the
// client credentials kept for the next dial, client_credentials.h); a Listener's
// Accept may run beside Close.
#pragma once

#include "core/transport/listen_limits.h"
#include "core/transport/quic/client_credentials.h"
#include "core/transport/quic/connection.h"
#include "core/transport/quic/stateless_reset.h"
#include "core/transport/socket_addr.h"
#include "core/transport/tls/tls_config.h"
#include "core/transport/transport.h"

namespace brisdal::transport::quic {

struct ListenConfig {
  tlsstream::ServerConfig TLS{};
  ServerOptions Options{};
  ListenLimits Limits{};
  // The static secret of the stateless-reset tokens (endpoint.h); kept across restarts,
  // it lets a restarted node end its old clients' connections at their first packet.
  std::optional<quic::ResetSecret> ResetSecret{};
};

class Transport final : public transport::Transport {
 public:
  Result<std::shared_ptr<Conn>> Dial(const Context& ctx, const DialConfig& config) override;
  // config: a ListenConfig.
  Result<std::unique_ptr<Listener>> Listen(const Context& ctx, std::string_view address,
                                           const std::any& config) override;
  transport::Profile Profile() const override { return transport::Profile(kProfileQUIC); }

 private:
  // One address's dial; answered is false when nothing answered there.
  Result<std::shared_ptr<Conn>> dialAddress(const Context& ctx, const DialConfig& config,
                                            const SocketAddress& remote,
                                            bool& answered);

  ClientCredentialsCache credentials_;
};

}  // namespace brisdal::transport::quic
