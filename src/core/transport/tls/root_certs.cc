#include "core/transport/tls/root_certs.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <memory>

#include "base/errorf.h"
#include "core/transport/tls/tls_config.h"

namespace brisdal::transport::tlsstream {
namespace {

struct TrustListFree {
  // The 1 also frees the certificates the list holds, not just the list.
  void operator()(gnutls_x509_trust_list_t list) const { gnutls_x509_trust_list_deinit(list, 1); }
};
using TrustList = std::unique_ptr<gnutls_x509_trust_list_st, TrustListFree>;

struct CertFree {
  void operator()(gnutls_x509_crt_t crt) const { gnutls_x509_crt_deinit(crt); }
};
using Cert = std::unique_ptr<gnutls_x509_crt_int, CertFree>;

Result<Bytes> exportDER(gnutls_x509_crt_t crt) {
  gnutls_datum_t out{};
  // GnuTLS allocates out.data, so it is copied and then released with gnutls_free.
  if (int rc = gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &out); rc < 0) {
    return Fail(GnuTLSError(rc));
  }
  Bytes der(out.data, out.data + out.size);
  gnutls_free(out.data);
  return der;
}

}  // namespace

Result<std::vector<Bytes>> SystemRootCertificates() {
  if (Error err = InitGnuTLS()) return Fail(Errorf("system trust: %w", err));
  gnutls_x509_trust_list_t raw = nullptr;
  if (int rc = gnutls_x509_trust_list_init(&raw, 0); rc < 0) {
    return Fail(Errorf("system trust: %w", GnuTLSError(rc)));
  }
  TrustList list(raw);
  if (int rc = gnutls_x509_trust_list_add_system_trust(list.get(), 0, 0); rc < 0) {
    return Fail(Errorf("system trust: %w", GnuTLSError(rc)));
  }
  std::vector<Bytes> roots;
  gnutls_x509_trust_list_iter_t iter = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  Error err;
  while (gnutls_x509_trust_list_iter_get_ca(list.get(), &iter, &crt) == 0) {
    Cert owned(crt);
    auto der = exportDER(owned.get());
    if (!der) {
      err = Errorf("system trust: %w", der.error());
      break;
    }
    roots.push_back(std::move(*der));
  }
  gnutls_x509_trust_list_iter_deinit(iter);
  if (err) return Fail(err);
  return roots;
}

Result<std::vector<Bytes>> ParsePEMCertificates(std::string_view pem) {
  std::vector<Bytes> certs;
  if (pem.find("-----BEGIN CERTIFICATE-----") == std::string_view::npos) return certs;
  if (Error err = InitGnuTLS()) return Fail(Errorf("parse certificate: %w", err));
  gnutls_x509_crt_t* list = nullptr;
  unsigned count = 0;
  const gnutls_datum_t in{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                          static_cast<unsigned>(pem.size())};
  if (int rc = gnutls_x509_crt_list_import2(&list, &count, &in, GNUTLS_X509_FMT_PEM, 0); rc < 0) {
    return Fail(Errorf("parse certificate: %w", GnuTLSError(rc)));
  }
  Error err;
  for (unsigned i = 0; i < count; ++i) {
    Cert owned(list[i]);
    if (err) continue;
    auto der = exportDER(owned.get());
    if (!der) {
      err = Errorf("parse certificate: %w", der.error());
      continue;
    }
    certs.push_back(std::move(*der));
  }
  gnutls_free(list);
  if (err) return Fail(err);
  return certs;
}

}  // namespace brisdal::transport::tlsstream
