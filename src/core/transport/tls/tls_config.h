// The GnuTLS settings both transports share, so that trust and pinning are the same
// over TCP and over QUIC: TLS 1.3 only; the given roots (DER) or the system's trust
// store; certificate chain and host name verified during the handshake against the
// server name; the peer's chain handed out afterwards for the pin check.
//
// The host name checked is the dial's ServerName, or its host when ServerName is
// empty, so that verification is never skipped. An IP literal is verified against
// the certificate's IP addresses and is not sent as SNI.
//
// Errors: the GnuTLS error text; HandshakeError adds why the certificate was refused.
// Ownership: Credentials are shared by every session made with them and freed with
// the last one; a Session is owned by one connection.
#pragma once

#include <gnutls/gnutls.h>

#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/transport/dial_config.h"

namespace brisdal::transport::tlsstream {

// TLS 1.3 and nothing older, with X25519 first among the key exchange groups: GnuTLS
// puts P-256 first, whose key shares cost both ends several times as much.
inline constexpr const char* kPriorityTLS13 =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:"
    "+GROUP-SECP521R1";

// What a server presents: its certificate chain (leaf first) and its private key,
// both PEM.
struct ServerConfig {
  std::string CertificatePEM{};
  std::string KeyPEM{};
};

struct CredentialsFree {
  void operator()(gnutls_certificate_credentials_t c) const {
    gnutls_certificate_free_credentials(c);
  }
};
using Credentials = std::shared_ptr<gnutls_certificate_credentials_st>;

// Also keeps the name a client session verifies: GnuTLS holds on to that pointer for
// the session's lifetime, and the heap string stays put when the session moves.
struct SessionFree {
  std::shared_ptr<const std::string> verify_name;
  void operator()(gnutls_session_t s) const { gnutls_deinit(s); }
};
using Session = std::unique_ptr<gnutls_session_int, SessionFree>;

// GnuTLS's text for a return code, as an Error.
Error GnuTLSError(int rc);

// Sets GnuTLS up once per process, before its first use: the static library on
// Windows has no constructor that would (on Linux the shared library's has already,
// and this only adds a reference). Credentials and the root certificate readers call
// it, so every use of GnuTLS here comes after it. Errors: "gnutls init: %w".
Error InitGnuTLS();

Result<Credentials> ClientCredentials(const CertPool* roots);
Result<Credentials> ServerCredentials(const ServerConfig& config);

// A new session with flags (GNUTLS_CLIENT or GNUTLS_SERVER plus extras), TLS 1.3
// only, using creds. A client session also gets SNI and verification of server_name.
Result<Session> NewSession(unsigned flags, const Credentials& creds,
                           const std::string& server_name);

// The reason a handshake failed: the GnuTLS text, and for a refused certificate what
// was wrong with it.
Error HandshakeError(gnutls_session_t session, int rc);

// The peer's certificate chain as presented (leaf first), DER.
std::vector<Bytes> PeerCertificates(gnutls_session_t session);

// The negotiated protocol version as on the wire (0x304 for TLS 1.3).
unsigned WireVersion(gnutls_session_t session);

}  // namespace brisdal::transport::tlsstream
