#include "core/transport/tls/tls_config.h"

#include <gnutls/x509.h>

#include "base/errorf.h"
#include "base/ip_addr.h"

namespace brisdal::transport::tlsstream {
namespace {

Result<Credentials> newCredentials() {
  if (Error err = InitGnuTLS()) return Fail(err);
  gnutls_certificate_credentials_t raw = nullptr;
  if (int rc = gnutls_certificate_allocate_credentials(&raw); rc < 0) {
    return Fail(GnuTLSError(rc));
  }
  return Credentials(raw, CredentialsFree());
}

bool isIPLiteral(const std::string& host) { return IPAddr::Parse(host).has_value(); }

// Borrows the bytes, which must outlive the GnuTLS call. The cast is needed because gnutls_datum_t
// has no const form.
gnutls_datum_t datum(ByteView bytes) {
  return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size())};
}

}  // namespace

Error GnuTLSError(int rc) { return Error::New(gnutls_strerror(rc)); }

Error InitGnuTLS() {
  static const int rc = gnutls_global_init();
  return rc < 0 ? Errorf("gnutls init: %w", GnuTLSError(rc)) : Error();
}

// Null roots selects the system store. An empty pool does not: it yields credentials that trust no
// root, so verification fails.
Result<Credentials> ClientCredentials(const CertPool* roots) {
  auto creds = newCredentials();
  if (!creds) return creds;
  if (roots == nullptr) {
    if (int rc = gnutls_certificate_set_x509_system_trust(creds->get()); rc < 0) {
      return Fail(Errorf("system trust: %w", GnuTLSError(rc)));
    }
    return creds;
  }
  for (const Bytes& der : roots->Certificates) {
    const gnutls_datum_t d = datum(der);
    if (int rc = gnutls_certificate_set_x509_trust_mem(creds->get(), &d, GNUTLS_X509_FMT_DER);
        rc < 0) {
      return Fail(Errorf("root certificate: %w", GnuTLSError(rc)));
    }
  }
  return creds;
}

Result<Credentials> ServerCredentials(const ServerConfig& config) {
  auto creds = newCredentials();
  if (!creds) return creds;
  const gnutls_datum_t cert = datum(AsBytes(config.CertificatePEM));
  const gnutls_datum_t key = datum(AsBytes(config.KeyPEM));
  if (int rc = gnutls_certificate_set_x509_key_mem(creds->get(), &cert, &key, GNUTLS_X509_FMT_PEM);
      rc < 0) {
    return Fail(Errorf("server certificate: %w", GnuTLSError(rc)));
  }
  return creds;
}

Result<Session> NewSession(unsigned flags, const Credentials& creds,
                           const std::string& server_name) {
  gnutls_session_t raw = nullptr;
  // A write to a peer that has gone (the closing alert of Close, say) must fail with
  // EPIPE, not end the process with SIGPIPE.
  if (int rc = gnutls_init(&raw, flags | GNUTLS_NO_SIGNAL); rc < 0) return Fail(GnuTLSError(rc));
  // Lives on the heap and is shared with the session's deleter, because GnuTLS keeps the bare
  // pointer handed to it further down.
  auto verify_name = std::make_shared<const std::string>(server_name);
  // Takes ownership before the next call that can fail, so the error returns below free raw.
  Session session(raw, SessionFree{verify_name});
  if (int rc = gnutls_priority_set_direct(raw, kPriorityTLS13, nullptr); rc < 0) {
    return Fail(GnuTLSError(rc));
  }
  if (int rc = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, creds.get()); rc < 0) {
    return Fail(GnuTLSError(rc));
  }
  // A server session needs neither SNI nor a name to verify.
  if ((flags & GNUTLS_CLIENT) == 0) return session;
  if (!server_name.empty() && !isIPLiteral(server_name)) {
    if (int rc = gnutls_server_name_set(raw, GNUTLS_NAME_DNS, server_name.data(),
                                        server_name.size());
        rc < 0) {
      return Fail(GnuTLSError(rc));
    }
  }
  // Chain and name are checked inside the handshake; nothing else replaces this check.
  gnutls_session_set_verify_cert(raw, verify_name->c_str(), 0);
  return session;
}

Error HandshakeError(gnutls_session_t session, int rc) {
  if (rc != GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) return GnuTLSError(rc);
  gnutls_datum_t out{};
  // The handshake returns one general code for any refused certificate; the status bits hold the
  // actual reasons, such as an expired certificate or an unknown issuer. If they cannot be
  // printed, the general text is returned alone.
  const unsigned status = gnutls_session_get_verify_cert_status(session);
  if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) < 0) {
    return GnuTLSError(rc);
  }
  std::string reason(reinterpret_cast<const char*>(out.data), out.size);
  gnutls_free(out.data);
  return Errorf("%s %s", std::string(gnutls_strerror(rc)), reason);
}

std::vector<Bytes> PeerCertificates(gnutls_session_t session) {
  unsigned count = 0;
  const gnutls_datum_t* list = gnutls_certificate_get_peers(session, &count);
  std::vector<Bytes> out;
  // The list belongs to the session, hence the copies. It is null when the peer sent no
  // certificate, which gives an empty result.
  for (unsigned i = 0; list != nullptr && i < count; ++i) {
    out.emplace_back(list[i].data, list[i].data + list[i].size);
  }
  return out;
}

unsigned WireVersion(gnutls_session_t session) {
  switch (gnutls_protocol_get_version(session)) {
    case GNUTLS_TLS1_0:
      return 0x301;
    case GNUTLS_TLS1_1:
      return 0x302;
    case GNUTLS_TLS1_2:
      return 0x303;
    case GNUTLS_TLS1_3:
      return 0x304;
    default:
      return 0;
  }
}

}  // namespace brisdal::transport::tlsstream
