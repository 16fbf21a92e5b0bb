/*
 * Creates an ECDSA P-256 root and signs server certificates with it through OpenSSL. New and Issue
 * follow the same path: newCert fills in the basic fields, the caller adds issuer and extensions,
 * X509_sign seals the result, and finish serialises certificate and key. Signing has to come after
 * every field is set, because the signature covers them. The root lives on in two forms, as
 * OpenSSL objects in key_, which Issue signs with, and as text and DER in root_, which Pool and
 * ServerConfigFor hand out.
 */
#include "core/transport/tls/certificate_authority.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <functional>

#include "base/errorf.h"
#include "base/ip_addr.h"
#include "core/keys/openssl_error.h"

namespace brisdal::transport::tlsstream {
namespace {

struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BIOFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct NamesFree {
  void operator()(GENERAL_NAMES* n) const { GENERAL_NAMES_free(n); }
};
using CertPtr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

Error sslError(const char* what) { return keys::OpenSSLError(Sprintf("pki: %s", what)); }

// Runs write against an in-memory BIO and returns what it wrote. The callback must return 1 on
// success, as the PEM_write_bio functions do; what names the step in the error.
Result<std::string> toPEM(const std::function<int(BIO*)>& write, const char* what) {
  std::unique_ptr<BIO, BIOFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return Fail(sslError(what));
  char* data = nullptr;
  // data points into the BIO's own buffer, so the string has to copy it before bio is freed on
  // return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// Borrows cert and key; the caller still frees both. The certificate must already be signed, since
// this is the form that gets handed out.
Result<IssuedCert> finish(X509* cert, EVP_PKEY* key) {
  auto cert_pem = toPEM([&](BIO* b) { return PEM_write_bio_X509(b, cert); }, "certificate PEM");
  if (!cert_pem) return Fail(cert_pem.error());
  auto key_pem = toPEM(
      [&](BIO* b) {
        // The null cipher and password arguments mean that the key is written unencrypted.
        return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
      },
      "key PEM");
  if (!key_pem) return Fail(key_pem.error());
  // Starting from null makes i2d_X509 allocate the buffer and leave der at its start; given a
  // buffer of ours it would advance the pointer past the data instead.
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert, &der);
  if (size <= 0) return Fail(sslError("certificate DER"));
  IssuedCert out{std::move(*cert_pem), std::move(*key_pem), Bytes(der, der + size)};
  OPENSSL_free(der);
  return out;
}

// The context names both certificates because some values are computed from them: "hash" from the
// public key of cert, "keyid" from the subject key identifier of issuer. The key of cert must
// therefore be set before this is called.
Error addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  // X509_add_ext stores a copy, appended at the end by -1, so ext is freed below whether or not it
  // was added.
  const bool ok = ext != nullptr && X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok ? Error() : sslError("extension");
}

// A positive random serial of 127 bits, as certificate authorities should use.
Error setRandomSerial(X509* cert) {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) return sslError("serial");
  // BN_bin2bn reads big-endian, so raw[0] holds the top bits: a first byte of 0xff becomes 0x7f,
  // and the largest serial is 2^127 - 1.
  raw[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(raw, sizeof raw, nullptr);
  // X509_get_serialNumber returns the certificate's own integer, which is overwritten in place; no
  // separate set call is needed.
  const bool ok = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok ? Error() : sslError("serial");
}

// The result has no issuer, extensions or signature yet; New and Issue add those. The certificate
// takes its own reference to key, so the caller's KeyPtr stays valid.
Result<CertPtr> newCert(EVP_PKEY* key, const std::string& common_name,
                        std::chrono::hours validity) {
  CertPtr cert(X509_new());
  if (!cert) return Fail(sslError("certificate"));
  // name belongs to the certificate: entries added to it land there directly, and it must not be
  // freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Version 2 is the encoding of X.509 v3, which extensions require. Both times count from now, so
  // a validity of 24 hours gives a window of 25, and a peer whose clock runs up to an hour slow
  // still accepts the certificate. OpenSSL refuses a common name that is empty or longer than 64
  // characters, which ends in the error below.
  const bool ok =
      X509_set_version(cert.get(), 2) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(cert.get()),
                      std::chrono::duration_cast<std::chrono::seconds>(validity).count()) !=
          nullptr &&
      X509_set_pubkey(cert.get(), key) == 1 &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                 -1, 0) == 1;
  if (!ok) return Fail(sslError("certificate fields"));
  if (Error err = setRandomSerial(cert.get())) return Fail(err);
  return cert;
}

// Letters, digits, '-', '.' and a leading "*." only: a name is never read as anything
// but one name.
bool validDNSName(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  // Only one leading "*." is dropped: "*.example.com" is checked as "example.com",
  // "*.*.example.com" fails on the remaining '*', and "*." alone fails because nothing is left.
  const std::string_view rest = name.starts_with("*.") ? std::string_view(name).substr(2) : name;
  return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.';
  });
}

// The subjectAltName of the names and addresses, built entry by entry.
Error addSubjectAltName(X509* cert, const std::vector<std::string>& dns_names,
                        const std::vector<std::string>& ips) {
  // The stack owns the entries pushed onto it, so an early return for a bad name also frees those
  // already added.
  std::unique_ptr<GENERAL_NAMES, NamesFree> names(sk_GENERAL_NAME_new_null());
  if (!names) return sslError("subject alt name");
  for (const auto& dns : dns_names) {
    if (!validDNSName(dns)) return Errorf("pki: invalid DNS name %q", dns);
    // text and gn are separate allocations until GENERAL_NAME_set0_value makes gn the owner of
    // text, hence the two frees on failure. After the push, names owns both.
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    GENERAL_NAME* gn = GENERAL_NAME_new();
    if (text == nullptr || gn == nullptr || ASN1_STRING_set(text, dns.data(), int(dns.size())) != 1) {
      ASN1_IA5STRING_free(text);
      GENERAL_NAME_free(gn);
      return sslError("subject alt name");
    }
    GENERAL_NAME_set0_value(gn, GEN_DNS, text);
    sk_GENERAL_NAME_push(names.get(), gn);
  }
  for (const auto& ip : ips) {
    if (!IPAddr::Parse(ip)) return Errorf("pki: invalid IP address %q", ip);
    ASN1_OCTET_STRING* octets = a2i_IPADDRESS(ip.c_str());
    GENERAL_NAME* gn = GENERAL_NAME_new();
    if (octets == nullptr || gn == nullptr) {
      ASN1_OCTET_STRING_free(octets);
      GENERAL_NAME_free(gn);
      return sslError("subject alt name");
    }
    GENERAL_NAME_set0_value(gn, GEN_IPADD, octets);
    sk_GENERAL_NAME_push(names.get(), gn);
  }
  // This encodes names into the certificate, so the stack is still ours to free. The 0 marks the
  // extension as not critical.
  if (X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return sslError("subject alt name");
  }
  return Error();
}

}  // namespace

struct CertificateAuthority::Key {
  KeyPtr pkey;
  CertPtr cert;
};

CertificateAuthority::CertificateAuthority(std::unique_ptr<Key> key) : key_(std::move(key)) {}
// Defined here, where Key is complete, because the header only declares it and unique_ptr needs
// the full type to delete it.
CertificateAuthority::~CertificateAuthority() = default;

Result<std::unique_ptr<CertificateAuthority>> CertificateAuthority::New(
    const std::string& common_name, std::chrono::hours validity) {
  auto key = std::make_unique<Key>();
  key->pkey.reset(EVP_EC_gen("P-256"));
  if (!key->pkey) return Fail(sslError("root key"));
  auto cert = newCert(key->pkey.get(), common_name, validity);
  if (!cert) return Fail(cert.error());
  key->cert = std::move(*cert);
  X509* c = key->cert.get();
  // Issuer equal to subject, together with signing by its own key below, makes this a self-signed
  // root.
  if (X509_set_issuer_name(c, X509_get_subject_name(c)) != 1) return Fail(sslError("issuer"));
  // The subject key identifier is needed later as well: Issue derives each leaf's authority key
  // identifier from it.
  for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                            std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"},
                            std::pair{NID_subject_key_identifier, "hash"}}) {
    if (Error err = addExtension(c, c, nid, value)) return Fail(err);
  }
  // X509_sign returns the signature's size rather than 1, so success is any positive value.
  if (X509_sign(c, key->pkey.get(), EVP_sha256()) <= 0) return Fail(sslError("sign root"));
  auto root = finish(c, key->pkey.get());
  if (!root) return Fail(root.error());
  // The constructor is private, which rules out make_unique.
  std::unique_ptr<CertificateAuthority> ca(new CertificateAuthority(std::move(key)));
  ca->root_ = std::move(*root);
  return ca;
}

Result<IssuedCert> CertificateAuthority::Issue(const std::vector<std::string>& dns_names,
                                               const std::vector<std::string>& ips,
                                               std::chrono::hours validity) const {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return Fail(sslError("leaf key"));
  const std::string common_name =
      !dns_names.empty() ? dns_names[0] : (!ips.empty() ? ips[0] : std::string("node"));
  auto cert = newCert(key.get(), common_name, validity);
  if (!cert) return Fail(cert.error());
  X509* c = cert->get();
  if (X509_set_issuer_name(c, X509_get_subject_name(key_->cert.get())) != 1) {
    return Fail(sslError("issuer"));
  }
  if (Error err = addSubjectAltName(c, dns_names, ips)) return Fail(err);
  // CA:FALSE keeps the leaf from acting as an issuer itself. The root is passed as issuer below so
  // that "keyid" can read its identifier.
  for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:FALSE"},
                            std::pair{NID_key_usage, "critical,digitalSignature"},
                            std::pair{NID_ext_key_usage, "serverAuth"},
                            std::pair{NID_authority_key_identifier, "keyid"}}) {
    if (Error err = addExtension(c, key_->cert.get(), nid, value)) return Fail(err);
  }
  // The root's key signs, while finish exports the leaf's own new key.
  if (X509_sign(c, key_->pkey.get(), EVP_sha256()) <= 0) return Fail(sslError("sign leaf"));
  return finish(c, key.get());
}

std::shared_ptr<const CertPool> CertificateAuthority::Pool() const {
  auto pool = std::make_shared<CertPool>();
  pool->Certificates.push_back(root_.DER);
  return pool;
}

ServerConfig CertificateAuthority::ServerConfigFor(const IssuedCert& leaf) const {
  // PEM blocks end in a newline, so plain concatenation gives a valid chain, with the leaf first
  // as TLS expects.
  return {leaf.CertPEM + root_.CertPEM, leaf.KeyPEM};
}

}  // namespace brisdal::transport::tlsstream
